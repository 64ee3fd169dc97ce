#pragma once
// TWebSrv: the server module. Owns the listener, holds the configuration and the page
// defaults every request starts from, and turns requests into TWebRes objects for the
// installed handler.
#include "server/http_types.h"
#include "util/datetime.h"
#include "util/strlist.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TWebRes;
class Listener;

// The request handler: takes the request object; the returned text is ignored.
using THttpCom = std::string (*)(TWebRes& wr);
// The log sink: one line of text.
using TLogProc = void (*)(const std::string& line);
// Limit for a body stored beyond 1 MiB, asked before storing more; -1 = unlimited.
using TBodyLimitProc = std::function<int64_t(const TSession* session)>;

// Process-wide values of the server core.
extern int HttpPort;              // 8080
extern int SslPort;               // 0 = no HTTPS
extern std::string UploadExt;     // default allowed upload extensions
extern std::string DefQuelle;     // "frle"
extern std::string HtmlPath;      // home folder + "html" (no trailing "/")
extern std::string LogPath;       // home folder + "log/"
extern TLogProc LogProc;          // writeLogLine
extern TStrings* LogList;         // desktop log list, or null
extern TBodyLimitProc BodyLimitProc;  // installed by the file service
// Hand-off of LogList lines to the window's thread: when set, writeLogLine passes each
// line here (in log order, under its lock) instead of appending to LogList itself.
extern std::function<void(const std::string&)> LogListPost;

// Sets HtmlPath, LogPath and LogProc from ProgramDir (called at program start).
void initServerPaths();

class TWebSrv {
 public:
  TWebSrv();
  ~TWebSrv();
  TWebSrv(const TWebSrv&) = delete;
  TWebSrv& operator=(const TWebSrv&) = delete;

  bool AutoSend = false;
  bool Debug = false;
  std::string AutoExt;
  std::string CharSet = "utf-8";
  bool Service = false;
  std::string Index;
  std::string SSLPw;
  std::atomic<TDateTime> StartTime{0};
  std::atomic<TDateTime> LastTime{0};
  std::string Template;
  TStrings vars;     // guarded by varsLock
  TStrings lang;     // guarded by varsLock
  TStrings IpList;   // guarded by ipLock (touched only in chkIp)
  TStrings Config;
  std::atomic<int> ConnectCt{0};
  std::atomic<int> SessionCt{0};
  THttpCom HttpCom = nullptr;
  std::string Url;
  std::mutex varsLock;  // hold while writing or copying vars/lang
  std::mutex ipLock;

  // Starts listening (stopping first); installs HttpCom when given. Returns Active().
  // Missing key/certificate files: "Missing: " lines, false, nothing listens.
  // A port in use: the error text is logged and the error (std::system_error) raised.
  bool Start(THttpCom httpCom = nullptr);
  bool Stop();
  bool Active() const;
  std::string getIp();
  std::string rConf(const std::string& n, const std::string& v = "") const;
  std::string wConf(const std::string& n, const std::string& v);
  // IP guard: "c" check, "d" drop, anything else counts a failure. False when banned.
  bool chkIp(TWebRes& wr, const std::string& act);
  // Replaces vars / lang under the lock.
  void setVars(const TStrings& v);
  void setLang(const TStrings& l);
  void setVar(const std::string& name, const std::string& value);

  // Dispatch of one request (called by the listener on the request's thread).
  void dispatch(TRequestInfo& req, TResponseInfo& res, const SessionPtr& session);

  // Ports actually bound after Start (useful when the configured port was 0).
  int boundHttpPort() const;
  int boundSslPort() const;
  // The listener (its session list is needed to give a session a new id).
  Listener* listener() const { return listener_.get(); }

 private:
  std::unique_ptr<Listener> listener_;
};

// The single instance (created by the program entry; tests may create their own).
extern TWebSrv* WebSrv;

// TCP connect test with a 200 ms time-out: false when something accepts on host:port.
bool portFree(int port, const std::string& host = "127.0.0.1");

// The default log sink: appends to LogPath + "tessaro_yyyymmdd.log" (UTF-8, CR LF,
// whole lines under one lock), or to LogList when set.
void writeLogLine(const std::string& line);
