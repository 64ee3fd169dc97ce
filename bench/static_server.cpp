// Benchmark server for bench/server-rps.sh: the real listener, dispatch and request
// object with a handler that answers every request with the same small text from memory
// (path /file/NAME: the file NAME of the page folder through sendFileRes instead).
//   static_server HOME PORT
#include "bench/bench_main.h"
#include "util/files.h"

namespace {

std::string body;  // the bytes of HOME/html/hello.txt, read once

std::string handle(TWebRes& wr) {
  if (wr.Doc.rfind("/file/", 0) == 0) {
    wr.Doc.erase(0, 5);
    wr.sendFileRes("fe");
  } else {
    wr.Res.contentType = "text/plain";
    wr.Res.contentText = body;
    wr.Sended = true;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  return benchMain(argc, argv, &handle, [] { body = loadBytes(HtmlPath + "/hello.txt"); });
}
