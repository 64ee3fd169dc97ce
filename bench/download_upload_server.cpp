// Benchmark server for bench/download.sh and bench/upload.sh: the real listener and
// request object, with a handler that serves files of the page folder (GET) and saves
// multipart uploads into <home>/up/ (POST).
//   download_upload_server HOME PORT
#include "bench/bench_main.h"

namespace {

std::string handle(TWebRes& wr) {
  if (wr.UpFiles) {
    wr.FilePath = ProgramDir + "up/";
    int n = wr.SaveUploads("/", "*");
    wr.SendContent(std::to_string(n) + "\n");
  } else {
    wr.sendFileRes("fe");
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  return benchMain(argc, argv, &handle, [] { BodyLimitProc = [](const TSession*) { return int64_t(-1); }; });
}
