#pragma once
// TWebUnit: the cloud file service. Keeps the user, alias and link lists, starts the
// listener with its request handler, and answers every request (routing, login, folder
// pages, file commands, shared links).
#include "server/webres.h"
#include "server/websrv.h"
#include "util/strlist.h"
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Process-wide values of the file service.
extern std::shared_ptr<const TStrings> Links;  // id=path lines; replaced as a whole (copy, change, swap)
extern std::mutex LinksSwapLock;               // guards the Links pointer itself (load/store)
extern std::atomic_flag linksBusy;             // one writer of Links at a time
extern std::atomic<int> loginCount;

// Waits for linksBusy: while set, sleep 100 ms, at most 21 times; true when it is free.
bool waitLinksFree();
// Atomic test-and-set of linksBusy; true when this call set it.
bool takeLinksBusy();
void releaseLinksBusy();
std::shared_ptr<const TStrings> linksSnapshot();
void setLinks(std::shared_ptr<const TStrings> l);

// Modification stamp of a file: last-write time as a DOS date and time, -1 when missing.
int32_t fileStamp(const std::string& path);

class TWebUnit {
 public:
  TWebUnit();  // FormCreate
  ~TWebUnit();

  // Lists, replaced as a whole on reload so no request sees a half-loaded list.
  std::shared_ptr<const TStrings> users() const;
  std::shared_ptr<const TStrings> aliases() const;
  std::string FilePath;  // base folder of the user folders, trailing "/"
  std::string LangId;
  std::atomic<int32_t> UserFileAge{0};
  std::atomic<int32_t> AliasFileAge{0};
  std::atomic<int32_t> LinkFileAge{0};
  std::string UsersFile, LinksFile, AliasFile;

  // Settings value of tessaro.ini, section "Tessaro" (w: write v under n).
  std::string Ini(const std::string& n, const std::string& v, bool w = false);
  bool Start();
  void LoadUsers();
  void LoadAlias();
  void LoadLink();
  void purgeLinks();
  void LoadWebInfo();
  // Saves Links to the links file (temporary file renamed into place) and sets LinkFileAge.
  void saveLinks(const TStrings& l);

  // Request handling.
  void Login(TWebRes& wr);
  void Files(TWebRes& wr);
  std::string setFilePath(TWebRes& wr, bool link);
  void navigate(TWebRes& wr, std::string target);
  std::string accRights(TWebRes& wr, const std::string& folder, const std::string& inherited);
  // Sets the variable submenu and returns the alias list ("*name" lines).
  TStrings buildAliasMenu(TWebRes& wr);
  std::string Link(const std::string& n, const std::string& act);
  void getFileFromLink(TWebRes& wr);

  mutable std::mutex listsLock;  // guards the users_/aliases_ pointers
  std::shared_ptr<const TStrings> users_;
  std::shared_ptr<const TStrings> aliases_;
};

// The single instance and its request handler.
extern TWebUnit* WebUnit;
std::string handleRequest(TWebRes& wr);
