// Shared links: the link table operations, link ids, and the answer to a link request
// (a file as a download, a folder as the read-only guest view).
// The table is replaced as a whole (copy, change, swap) while linksBusy is held, so
// readers work on a snapshot without a lock; paths are compared exactly.
#include "cloud/commands.h"
#include "cloud/pagetext.h"

#include "util/encoding.h"
#include "util/fileops.h"

#include <chrono>
#include <sodium.h>
#include <stdexcept>
#include <thread>

namespace {

// 16 bytes from the secure random source in Base64 without "=", "+" and "/".
std::string newLinkId() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char b64[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
  std::string id;
  for (const char* p = b64; *p; ++p)
    if (*p != '=' && *p != '+' && *p != '/') id += *p;
  return id;
}

// A link id as a URL may carry it: 1 to 22 ASCII letters and digits.
bool wellFormedId(std::string_view id) {
  if (id.empty() || id.size() > kMaxLinkId) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

long indexOfId(const TStrings& l, const std::string& id) { return l.indexOfName(id); }

long indexOfPath(const TStrings& l, const std::string& path) { return findItem(l, path, false); }

// Holds linksBusy for one writer; waits for it as every link operation does.
class BusyGuard {
 public:
  BusyGuard() {
    for (int i = 0; i <= 21; ++i) {
      if (takeLinksBusy()) {
        held_ = true;
        return;
      }
      if (i < 21) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~BusyGuard() {
    if (held_) releaseLinksBusy();
  }
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace

std::string TWebUnit::Link(const std::string& n, const std::string& act) {
  if (n.empty()) return "";
  if (!waitLinksFree()) return "";
  std::string a = act;
  auto cur = linksSnapshot();

  if (a == "R") {
    if (!wellFormedId(n)) return "";
    long i = indexOfId(*cur, n);
    if (i < 0 || cur->names(i) != n) return "";
    a = "r";
  }
  if (a == "r") {
    long i = indexOfId(*cur, n);
    if (i < 0) return "";
    std::string path = cur->valueFromIndex(i);
    if (path.empty()) return "";
    if (itemExists(path)) return path;
    a = "x";  // the target is gone: drop its record
  } else if (a == "n") {
    if (!itemExists(n)) return "";
    long i = indexOfPath(*cur, n);
    return i < 0 ? "" : cur->names(i);
  } else if (a == "w") {
    if (!itemExists(n)) return "";
    // A line break in a path would split its line of the links file.
    if (n.find_first_of("\r\n") != std::string::npos) return "";
    long i = indexOfPath(*cur, n);
    if (i >= 0) return cur->names(i);
  } else if (a == "d") {
    if (indexOfId(*cur, n) < 0 && indexOfPath(*cur, n) < 0) return "";
  } else {
    return "";
  }

  // Writers: hold linksBusy and work on the table as it is now (another writer may have
  // changed it since the snapshot above).
  BusyGuard busy;
  if (!busy.held()) return "";
  cur = linksSnapshot();
  TStrings l = *cur;
  std::string result;
  if (a == "w") {
    long i = indexOfPath(l, n);
    if (i >= 0) return l.names(i);
    std::string id;
    do id = newLinkId();
    while (indexOfId(l, id) >= 0);
    l.add(id + "=" + n);
    result = id;
  } else if (a == "d") {
    long i = indexOfId(l, n);
    if (i < 0) i = indexOfPath(l, n);
    if (i < 0) return "";
    result = l.names(i);
    l.del(i);
  } else {  // "x"
    long i = indexOfId(l, n);
    if (i < 0) return "";
    l.del(i);
  }
  setLinks(std::make_shared<const TStrings>(l));
  saveLinks(l);
  return result;
}

void TWebUnit::getFileFromLink(TWebRes& wr) {
  LoadLink();
  std::string id = wr.rParam("linkid");
  std::string path = Link(id, "R");
  if (!path.empty() && isFile(path)) {
    wr.Res.contentType = "application/octetstream";
    if (wr.sendFile(path, true)) wr.wLog("linkid: " + logText(lastPiece(path)));
    return;
  }
  if (!path.empty() && isDir(path)) {
    wr.clearSession();
    wr.wVar("uid", "@guest", false, "vs");
    // The rights part stays empty (the guest's default "r"); the ";" is always written so
    // that a folder name holding ";" is never cut short.
    wr.wSession("LinkPath", path + ";");
    wr.wLog("linkid: " + logText(lastPiece(path)));
    Files(wr);
    return;
  }
  wr.wLog("Err: linkid " + logText(id, 64));
  wr.Err = "not found";
  if (wr.Ws) wr.Ws->chkIp(wr, "e");
  wr.SendContent();
}
