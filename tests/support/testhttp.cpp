/*
 * Wraps one libcurl easy handle per HttpClient, so cookies and settings persist across its
 * requests. get, head and post go through request, which switches the handle's method options.
 * request then calls perform, whose two callbacks collect body and headers into an HttpResult
 * along with the status. postMultipart builds a MIME body instead, and rawExchange bypasses curl
 * with a plain loopback socket.
 */
#include "tests/support/testhttp.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <strings.h>

namespace {
struct CurlInit {
  // This global object initializes libcurl once, before main and before any handle is created.
  CurlInit() { curl_global_init(CURL_GLOBAL_ALL); }
} curlInit;

size_t onBody(char* p, size_t s, size_t n, void* ud) {
  static_cast<HttpResult*>(ud)->body.append(p, s * n);
  // Returning the full byte count s * n tells curl every byte was taken; any other value aborts
  // the transfer.
  return s * n;
}
size_t onHeader(char* p, size_t s, size_t n, void* ud) {
  auto* r = static_cast<HttpResult*>(ud);
  std::string line(p, s * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Status lines clear what was gathered before, so only the final response's headers remain after
  // an interim 100 response.
  if (line.rfind("HTTP/", 0) == 0) r->headers.clear();  // new response (e.g. after 100)
  // Lines without a colon, such as the status and blank lines, are skipped. "Content-Type:
  // text/html\r\n" becomes ("Content-Type", "text/html").
  auto c = line.find(':');
  if (c != std::string::npos) {
    std::string v = line.substr(c + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    r->headers.emplace_back(line.substr(0, c), v);
  }
  return s * n;
}
}  // namespace

std::string HttpResult::header(const std::string& name) const {
  // Matches the name without regard to case and returns the first match. An absent header returns
  // an empty string, the same as an empty value.
  for (auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

HttpClient::HttpClient() : curl_(curl_easy_init()) {
  CURL* c = static_cast<CURL*>(curl_);
  // An empty file name switches on curl's cookie engine without reading any file.
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // in-memory cookie engine
  // Peer and host checks are off, so self-signed test certificates are accepted.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  // "*" bypasses any proxy set in the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpResult HttpClient::perform(const std::vector<std::string>& headers) {
  CURL* c = static_cast<CURL*>(curl_);
  HttpResult r;
  curl_slist* hl = nullptr;
  for (auto& h : headers) hl = curl_slist_append(hl, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  CURLcode rc = curl_easy_perform(c);
  // error stays empty when the transfer succeeded.
  if (rc != CURLE_OK) r.error = curl_easy_strerror(rc);
  // status stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  // curl keeps the header list pointer, so it is detached from the handle before the list is
  // freed.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(hl);
  return r;
}

HttpResult HttpClient::get(const std::string& url, const std::vector<std::string>& headers) {
  return request("GET", url, "", headers);
}

HttpResult HttpClient::head(const std::string& url, const std::vector<std::string>& headers) {
  return request("HEAD", url, "", headers);
}

HttpResult HttpClient::post(const std::string& url, const std::string& body, const std::string& contentType,
                            const std::vector<std::string>& headers) {
  auto h = headers;
  h.push_back("Content-Type: " + contentType);
  return request("POST", url, body, h);
}

HttpResult HttpClient::request(const std::string& method, const std::string& url, const std::string& body,
                               const std::vector<std::string>& headers) {
  CURL* c = static_cast<CURL*>(curl_);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Clears any MIME body left on this handle by postMultipart.
  curl_easy_setopt(c, CURLOPT_MIMEPOST, nullptr);
  // NOBODY is reset on every request so that an earlier HEAD does not leave later requests without
  // a body.
  curl_easy_setopt(c, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
  if (method == "GET" || method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size is set before COPYPOSTFIELDS, so curl copies exactly body.size() bytes, including
    // any zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else {
    // Any other method sends its verb through CUSTOMREQUEST on top of the GET setup.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  auto h = headers;
  // An empty "Expect:" header stops curl from sending "Expect: 100-continue" and waiting before it
  // sends the body.
  h.push_back("Expect:");
  HttpResult r = perform(h);
  // Clears the custom verb so it does not carry over to the next request on this handle.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  return r;
}

HttpResult HttpClient::postMultipart(const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& fields,
                                     const std::vector<MultipartFile>& files,
                                     const std::vector<std::string>& headers) {
  CURL* c = static_cast<CURL*>(curl_);
  curl_mime* mime = curl_mime_init(c);
  for (auto& [k, v] : fields) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, k.c_str());
    curl_mime_data(p, v.data(), v.size());
  }
  for (auto& f : files) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, f.field.c_str());
    // A non-empty path makes curl read the file from disk; otherwise data is sent. Either way the
    // part carries fileName.
    if (!f.path.empty())
      curl_mime_filedata(p, f.path.c_str());
    else
      curl_mime_data(p, f.data.data(), f.data.size());
    curl_mime_filename(p, f.fileName.c_str());
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  auto h = headers;
  h.push_back("Expect:");
  HttpResult r = perform(h);
  // The MIME body is detached from the handle before it is freed.
  curl_easy_setopt(c, CURLOPT_MIMEPOST, nullptr);
  curl_mime_free(mime);
  return r;
}

std::string HttpClient::cookie(const std::string& name) const {
  CURL* c = static_cast<CURL*>(curl_);
  curl_slist* list = nullptr;
  curl_easy_getinfo(c, CURLINFO_COOKIELIST, &list);
  std::string val;
  for (curl_slist* e = list; e; e = e->next) {
    // Netscape format: domain, flag, path, secure, expiry, name, value (TAB separated)
    std::string line = e->data;
    size_t pos = 0;
    std::string fieldsArr[7];
    for (int i = 0; i < 7; ++i) {
      size_t t = line.find('\t', pos);
      fieldsArr[i] = line.substr(pos, t == std::string::npos ? std::string::npos : t - pos);
      if (t == std::string::npos) break;
      pos = t + 1;
    }
    // When several cookies share the name, the last one in the list wins.
    if (fieldsArr[5] == name) val = fieldsArr[6];
  }
  curl_slist_free_all(list);
  return val;
}

void HttpClient::clearCookies() {
  // "ALL" erases every cookie held in memory.
  curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_COOKIELIST, "ALL");
}

std::string rawExchange(int port, const std::string& bytes, int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    size_t off = 0;
    while (off < bytes.size()) {
      // MSG_NOSIGNAL makes a closed peer show up as an error instead of SIGPIPE ending the test
      // process.
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // The timeout counts from after sending, not from the start of the call.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // recv returns 0 once the server has closed the connection.
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return out;
}
