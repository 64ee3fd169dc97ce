// The request log (writeLogLine, TWebRes::wLog) and the IP guard (TWebSrv::chkIp).
#include "server/webres.h"
#include "server/websrv.h"
#include "util/datetime.h"
#include "util/fileops.h"
#include "util/folders.h"
#include "util/text.h"

#include <filesystem>
#include <mutex>

namespace {
std::mutex logLock;

// Ban window in days (120.96 minutes) and the count above which an address is banned.
constexpr double kBanDays = 0.084;
constexpr int kBanCount = 10;
// Past this many entries, expired ones are dropped at once instead of one by one.
constexpr size_t kIpListPrune = 1000;
}  // namespace

void initServerPaths() {
  HtmlPath = ProgramDir + "html";
  LogPath = ProgramDir + "log/";
  LogProc = writeLogLine;
}

void writeLogLine(const std::string& line) {
  try {
    std::lock_guard lk(logLock);
    TDateTime now = nowDT();
    std::string folder = LogPath.empty() ? (ProgramDir.empty() ? std::string() : ProgramDir + "log/") : LogPath;
    if (!LogList) {
      if (folder.empty()) return;
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
    }
    std::string s = trim(line);
    if (!s.empty() && s[0] == '#') s = fmtDateTimeLocale(now) + " " + s.substr(1);
    if (LogList) {
      if (LogListPost)
        LogListPost(s);
      else
        LogList->add(s);
    } else {
      addLine(s, addSlash(folder) + "tessaro_" + fmtYmd(now) + ".log", true);
    }
  } catch (...) {
    // Logging never fails a request: the line is lost.
  }
}

void TWebRes::wLog(const std::string& s) {
  if (!LogProc) return;
  std::string line = fmtDateTimeLocale(nowDT()) + " " + Req.remoteIP;
  std::string uid = rSession("uid");
  if (!uid.empty()) line += " " + uid;
  line += " " + trim(s);
  LogProc(line);
}

namespace {
bool chkIpLocked(TWebSrv& ws, const std::string& ip, const std::string& act, bool& banned) {
  std::lock_guard lk(ws.ipLock);
  TStrings& IpList = ws.IpList;
  TDateTime now = nowDT();
  if (IpList.count() > kIpListPrune) {
    for (size_t i = IpList.count(); i-- > 0;) {
      std::string rest = IpList.valueFromIndex(i);
      cutItem(rest, ";");
      if (now > static_cast<double>(toFloat(rest)) + kBanDays) IpList.del(i);
    }
  }
  long idx = IpList.indexOfName(ip);
  std::string entry = idx >= 0 ? IpList.valueFromIndex(static_cast<size_t>(idx)) : std::string();
  if (act == "d" && !entry.empty()) {
    IpList.del(static_cast<size_t>(idx));
    return true;
  }
  std::string rest = entry;
  std::string state = cutItem(rest, ";");
  double time = static_cast<double>(toFloat(rest));
  if (!state.empty() && now > time + kBanDays) {
    // The count or the ban has expired.
    if (idx >= 0) IpList.del(static_cast<size_t>(idx));
    state.clear();
  }
  if (state == "x") return false;
  if (act == "c") return true;
  int count = toInt(state) + 1;
  if (count > kBanCount) {
    state = "x";
    banned = true;
  } else {
    state = std::to_string(count);
  }
  IpList.setValue(ip, state + ";" + fmtNum(now));
  return true;
}
}  // namespace

bool TWebSrv::chkIp(TWebRes& wr, const std::string& act) {
  // The ban line is written after the lock is released: wLog reads the session, whose
  // lock another request of the same client may hold while it waits for this one.
  bool banned = false;
  bool result = chkIpLocked(*this, wr.Req.remoteIP, act, banned);
  if (banned) wr.wLog("Err: IP banned");
  return result;
}
