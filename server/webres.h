#pragma once
// TWebRes: the per-request object. Holds the request's path, decoded parameters, page
// variables, language texts, messages and the answer being built, and gives access to
// four name=value stores by letter: "v" vars, "p" params, "l" lang, "s" session.
#include "server/http_types.h"
#include "util/strlist.h"
#include <cstdint>
#include <memory>
#include <string>

class TWebSrv;

class TWebRes {
 public:
  // Builds the object: Doc/ext, parameters, session renewal on the HTTPS port,
  // multipart parsing.
  TWebRes(TRequestInfo& req, TResponseInfo& res, const SessionPtr& session, TWebSrv* ws);
  virtual ~TWebRes();
  TWebRes(const TWebRes&) = delete;
  TWebRes& operator=(const TWebRes&) = delete;

  std::string Status;
  std::string TempPath;   // home folder + "tmp/"
  std::string FilePath;   // root folder of the request's files (set by the handler)
  std::string DocPath;    // HtmlPath
  std::string Doc;        // request path, "/" separators; ends with "/" when no extension
  std::string ext;        // extension without dot, case kept
  std::string Content;    // page text to send
  bool Sended = false;
  int Port = 0;
  bool SSL = false;
  std::string Msg;
  std::string Err;
  std::unique_ptr<TStrings> UpFiles;  // file parts of a multipart body
  std::string CrLf;
  std::string Boundary;   // "--" + boundary
  TStrings vars;
  TStrings params;
  TStrings lang;
  TStrings* Contents = nullptr;  // sectioned page source for letter "l" (not owned)
  SessionPtr Session;            // may be null
  TRequestInfo& Req;
  TResponseInfo& Res;
  TWebSrv* Ws;
  void* Obj = nullptr;

  // Log (request line form).
  void wLog(const std::string& s);

  // Messages and stores.
  void addMsg(const std::string& s);
  void addErr(const std::string& s);
  std::string rParam(const std::string& n) const;
  void wParam(const std::string& n, const std::string& v);
  std::string rVar(const std::string& n, const std::string& v = "", const std::string& q = "v");
  void wVar(const std::string& n, const std::string& v, bool add = false, const std::string& q = "v");
  std::string copyVar(const std::string& n, const std::string& q);
  std::string rSession(const std::string& n) const;
  void wSession(const std::string& n, const std::string& v, bool add = false);
  // Removes every session entry.
  void clearSession();
  void AddVars(const TStrings* vs);
  void NewSession();

  // Page templates.
  void wVarContent(const std::string& n, const std::string& c = "", bool add = false);
  std::string rContent(const std::string& n, const std::string& Quelle = "");
  std::string getContentVar(const std::string& c, const TStrings* p) const;
  std::string getContentLang(const std::string& c) const;
  bool Send(const std::string& s = "");
  bool SendContent(const std::string& s = "");

  // File delivery. getFileName resolves a request path below a folder (fn is always
  // relative there, even with a leading "/"); getFullName takes an absolute path as is.
  std::string getFileName(const std::string& fn, const std::string& path = "") const;
  // fn taken as a full path when it begins with "/" (".", ".." resolved), else getFileName(fn).
  std::string getFullName(const std::string& fn) const;
  bool chkPath(const std::string& fn, const std::string& path = "") const;
  bool sendFile(const std::string& fn, bool sendErr);  // fn: absolute, or relative to DocPath
  bool sendRes(const std::string& fn, bool sendErr);
  bool sendFileRes(const std::string& opt = "");
  bool sendPic(const std::string& fn, int32_t Width, int32_t Height, bool Prop, int32_t art);
  void addHeaderFn(const std::string& fn);
  void notFound();

  // HTML builders.
  std::string StringsToTab(const TStrings& sl) const;
  std::string getInfo() const;
  std::string PrintBtn(const std::string& bts) const;
  std::string List2Opt(const std::string& str, const std::string& sel) const;
  std::string PrintForm(const std::string& s, const std::string& btn, const std::string& act) const;

  // Multipart uploads.
  int SaveUploads(const std::string& path = "", const std::string& UpExt = "");
  void ReadMultiPart();
};

// md5 of bytes as 32 lower-case hex digits; empty input gives empty text.
std::string md5Hex(const std::string& bytes);
