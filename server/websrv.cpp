/*
 * Runs the HTTP and HTTPS server around a Listener and turns each request into a TWebRes. Start
 * checks the TLS files when SslPort is set, installs the handler, starts the listener and logs the
 * address; Stop shuts the listener down. The listener calls dispatch on each request's thread,
 * which copies the shared defaults (Template, and vars and lang under varsLock) and then tries
 * auto-send, the handler and the template content in that order. Config holds name=value settings
 * read and written through rConf and wConf.
 */
#include "server/websrv.h"

#include "server/listener.h"
#include "server/webres.h"
#include "util/encoding.h"
#include "util/folders.h"
#include "util/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

int HttpPort = 8080;
int SslPort = 0;
std::string UploadExt;
std::string DefQuelle = "frle";
std::string HtmlPath;
std::string LogPath;
TLogProc LogProc = writeLogLine;
TStrings* LogList = nullptr;
TBodyLimitProc BodyLimitProc;
std::function<void(const std::string&)> LogListPost;
TWebSrv* WebSrv = nullptr;

// Stores the default TLS file paths under ProgramDir, so rConf in Start finds them unless they are
// changed later.
TWebSrv::TWebSrv() : listener_(std::make_unique<Listener>(*this)) {
  wConf("SSLKeyFile", ProgramDir + "crt/key.pem");
  wConf("SSLCrtFile", ProgramDir + "crt/server.pem");
  wConf("SSLRootFile", ProgramDir + "crt/root.pem");
}

// The listener's stop may throw, and the exception is swallowed so the destructor never lets it
// escape.
TWebSrv::~TWebSrv() {
  try {
    Stop();
  } catch (...) {
  }
  listener_.reset();
}

bool TWebSrv::Start(THttpCom httpCom) {
  // Stopping first means a restart never leaves two listeners running.
  Stop();
  TlsFiles tls;
  int missing = 0;
  if (SslPort > 0) {
    tls.keyFile = rConf("SSLKeyFile");
    tls.certFile = rConf("SSLCrtFile");
    std::string root = rConf("SSLRootFile");
    std::error_code ec;
    // The root file is optional and is used only when it exists; passing ec keeps is_regular_file
    // from throwing.
    if (!root.empty() && std::filesystem::is_regular_file(root, ec)) tls.rootFile = root;
    tls.password = SSLPw;
    // OpenSSL is linked into the program: only the key and certificate files can be missing.
    for (const std::string& f : {tls.keyFile, tls.certFile}) {
      // Every missing key or certificate file is logged before Start returns false, so both can be
      // reported in one run.
      if (f.empty() || !std::filesystem::is_regular_file(f, ec)) {
        if (LogProc) LogProc("Missing: " + f);
        ++missing;
      }
    }
  }
  if (missing > 0) return false;

  // The handler is installed before the first request can arrive.
  THttpCom previous = HttpCom;
  // A null argument keeps the handler that is already installed.
  if (httpCom) HttpCom = httpCom;
  try {
    listener_->start(HttpPort, SslPort, SslPort > 0 ? &tls : nullptr);
  } catch (const std::exception& e) {
    // A failed start puts the earlier handler back and rethrows, so the caller still sees the
    // error.
    HttpCom = previous;
    if (LogProc) LogProc(e.what());
    throw;
  }
  StartTime = nowDT();
  std::string ip = getIp();
  if (LogProc) {
    LogProc("#Start Webserver");
    LogProc("#Port: " + std::to_string(HttpPort));
    LogProc("#Local Ip: " + ip + ":" + std::to_string(HttpPort));
    if (SslPort > 0) LogProc("#SSL: " + std::to_string(SslPort));
  }
  Url = "http://" + ip + ":" + std::to_string(HttpPort);
  {
    std::lock_guard lk(ipLock);
    IpList.clear();
  }
  return Active();
}

bool TWebSrv::Stop() {
  if (!Active()) return false;
  listener_->stop();
  if (LogProc) LogProc("#Stop Webserver");
  // Returns Active() after stopping, so false means the listener is down.
  return Active();
}

bool TWebSrv::Active() const { return listener_ && listener_->active(); }

int TWebSrv::boundHttpPort() const { return listener_ ? listener_->httpPort() : 0; }
int TWebSrv::boundSslPort() const { return listener_ ? listener_->sslPort() : 0; }

std::string TWebSrv::getIp() {
  // The first IPv4 address of an interface that is up and not the loopback.
  std::string ip;
  try {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char buf[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
        ip = buf;
        if (!ip.empty()) break;
      }
      ::freeifaddrs(list);
    }
  } catch (...) {
  }
  // Falls back to the loopback address when getifaddrs fails or no interface qualifies.
  return ip.empty() ? "127.0.0.1" : ip;
}

// The second argument is ignored.
std::string TWebSrv::rConf(const std::string& n, const std::string& /*v*/) const { return Config.values(n); }

std::string TWebSrv::wConf(const std::string& n, const std::string& v) {
  if (v.empty()) {
    // An empty value removes any existing line and appends the bare name, which moves the entry to
    // the end.
    long i = Config.indexOfName(n);
    if (i >= 0) Config.del(static_cast<size_t>(i));
    Config.add(n);
  } else {
    Config.setValue(n, v);
  }
  return v;
}

void TWebSrv::setVars(const TStrings& v) {
  std::lock_guard lk(varsLock);
  vars = v;
}

void TWebSrv::setLang(const TStrings& l) {
  std::lock_guard lk(varsLock);
  lang = l;
}

void TWebSrv::setVar(const std::string& name, const std::string& value) {
  std::lock_guard lk(varsLock);
  vars.setValue(name, value);
}

void TWebSrv::dispatch(TRequestInfo& req, TResponseInfo& res, const SessionPtr& session) {
  LastTime = nowDT();
  req.charSet = CharSet;
  res.charSet = CharSet;
  auto wr = std::make_unique<TWebRes>(req, res, session, this);  // freed whatever happens
  if (Debug) wr->wLog(wr->Doc);
  wr->Content = Template;
  {
    std::lock_guard lk(varsLock);
    // The handler works on private copies, so a setVar during the request does not change this
    // one.
    wr->vars = vars;
    wr->lang = lang;
  }
  if (!AutoExt.empty() && inList(lowerCase(wr->ext), AutoExt, false)) wr->Send();
  // Auto-send runs only when the request has no parameters or no handler is installed. With Index
  // "index.html", a request for "/" has an empty ext, so Doc becomes "/index.html" and is sent.
  if (!wr->Sended && AutoSend && (wr->params.empty() || !HttpCom)) {
    if (wr->ext.empty() && !Index.empty()) wr->Doc += Index;
    if (!wr->ext.empty() || !Index.empty()) wr->Send();
  }
  // The handler runs only if nothing has been sent yet.
  if (!wr->Sended && HttpCom) HttpCom(*wr);
  if (!wr->Sended && !wr->Content.empty()) wr->SendContent();
}

bool portFree(int port, const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* ai = nullptr;
  // Only the first resolved address is probed, and a failed lookup counts as free.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &ai) != 0 || !ai) return true;
  bool inUse = false;
  int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) {
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r == 0) {
      inUse = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // A poll timeout of 200 ms, or an error, leaves inUse false, so the port is reported as
      // free.
      if (::poll(&p, 1, 200) == 1) {
        int err = 0;
        socklen_t l = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
        inUse = err == 0;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(ai);
  return !inUse;
}
