#pragma once
// A real HTTP(S) client for tests (libcurl), keeping cookies between requests.
#include <string>
#include <utility>
#include <vector>

struct HttpResult {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string error;  // curl's error text when the request failed
  // First header of that name (case-insensitive), or empty.
  std::string header(const std::string& name) const;
};

struct MultipartFile {
  std::string field;
  std::string fileName;      // as the client sends it
  std::string path;          // file to send (or empty to send data)
  std::string data;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Trust no CA: TLS peers are not verified (the tests make their own certificates).
  HttpResult get(const std::string& url, const std::vector<std::string>& headers = {});
  HttpResult head(const std::string& url, const std::vector<std::string>& headers = {});
  HttpResult post(const std::string& url, const std::string& body,
                  const std::string& contentType = "application/x-www-form-urlencoded",
                  const std::vector<std::string>& headers = {});
  HttpResult postMultipart(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                           const std::vector<MultipartFile>& files, const std::vector<std::string>& headers = {});
  HttpResult request(const std::string& method, const std::string& url, const std::string& body,
                     const std::vector<std::string>& headers);
  // Value of a cookie the client holds, or empty.
  std::string cookie(const std::string& name) const;
  void clearCookies();

 private:
  void* curl_;
  HttpResult perform(const std::vector<std::string>& headers);
};

// Sends raw bytes to 127.0.0.1:port and returns everything read until the peer closes
// or timeoutMs passes.
std::string rawExchange(int port, const std::string& bytes, int timeoutMs = 3000);
