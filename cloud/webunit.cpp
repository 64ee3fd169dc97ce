// TWebUnit: creation, settings, start sequence and the three data files (users, aliases,
// links), each reloaded when its file's modification stamp changes.
#include "cloud/webunit.h"

#include "util/buildinfo.h"
#include "util/datafile.h"
#include "util/desktop.h"
#include "util/encoding.h"
#include "util/files.h"
#include "util/folders.h"
#include "util/text.h"

#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

// ---- process-wide values -------------------------------------------------------------

std::shared_ptr<const TStrings> Links = std::make_shared<const TStrings>();
std::mutex LinksSwapLock;
std::atomic_flag linksBusy;  // clear at process start
std::atomic<int> loginCount{0};
TWebUnit* WebUnit = nullptr;

namespace {

// Encoding the links file was read in, so a save writes it back the same way.
std::atomic<TextEncoding> linksEnc{TextEncoding::Utf8};

// The 1 MiB body limit for requests without a logged-in user.
constexpr int64_t kVisitorBodyLimit = 1 << 20;

// Serialises reloads of the user and alias lists (readers never wait for it).
std::mutex& loadLock() {
  static std::mutex m;
  return m;
}

void logLine(const std::string& s) {
  if (LogProc) LogProc(s);
}

bool pathExists(const std::string& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

}  // namespace

bool waitLinksFree() {
  // There are at most 21 sleeps of 100 ms, about 2.1 s. The final test decides, so a flag freed
  // during the last sleep still counts as free.
  for (int i = 0; i < 21 && linksBusy.test(std::memory_order_acquire); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !linksBusy.test(std::memory_order_acquire);
}

// test_and_set returns the old value; false means this call set the flag and is now the one
// writer.
bool takeLinksBusy() { return !linksBusy.test_and_set(std::memory_order_acq_rel); }

void releaseLinksBusy() { linksBusy.clear(std::memory_order_release); }

// The pointer is copied under the lock, so a reader keeps an unchanged list alive even after
// setLinks replaces it.
std::shared_ptr<const TStrings> linksSnapshot() {
  std::lock_guard<std::mutex> g(LinksSwapLock);
  return Links;
}

void setLinks(std::shared_ptr<const TStrings> l) {
  // A null list becomes an empty one, so a snapshot is never null.
  if (!l) l = std::make_shared<const TStrings>();
  std::lock_guard<std::mutex> g(LinksSwapLock);
  // The swap moves the old list into l, so any last reference to it is dropped after the lock is
  // released.
  Links.swap(l);
}

int32_t fileStamp(const std::string& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  std::tm t{};
  time_t mt = st.st_mtime;
  if (!localtime_r(&mt, &t)) return -1;
  int year = t.tm_year + 1900;
  // DOS dates cover 1980 to 2107.
  if (year < 1980) return (1 << 5 | 1) << 16;  // 1980-01-01 00:00:00
  if (year > 2107) year = 2107;
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  // Example: 14:30:20 gives 14<<11 | 30<<5 | 10 = 28672 + 960 + 10 = 29642.
  uint32_t time = static_cast<uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  // Seconds are halved, so two writes within the same two seconds give equal stamps, and a loader
  // comparing stamps skips the second write.
  return static_cast<int32_t>(date << 16 | time);
}

// ---- TWebUnit ------------------------------------------------------------------------

TWebUnit::TWebUnit() : users_(std::make_shared<const TStrings>()), aliases_(std::make_shared<const TStrings>()) {
  // The version is set only when none is set yet: the program's file version, else the build
  // version.
  if (ProgramVersion.empty()) {
    ProgramVersion = getVerInfo(ProgramFile, "FileVersion");
    if (ProgramVersion.empty()) ProgramVersion = buildVersion();
  }
  UsersFile = ProgramDir + "users.txt";
  LinksFile = ProgramDir + "links.txt";
  AliasFile = ProgramDir + "alias.txt";
  FilePath = Ini("FilePath", ProgramDir + "files/");
  std::error_code ec;
  // The error_code overload keeps a log folder that cannot be created from throwing out of the
  // constructor.
  std::filesystem::create_directories(LogPath.empty() ? ProgramDir + "log/" : LogPath, ec);

  // Request bodies beyond 1 MiB only for logged-in users (not for guests of a shared
  // folder, not for visitors).
  BodyLimitProc = [](const TSession* s) -> int64_t {
    if (!s) return kVisitorBodyLimit;
    // The const_cast serves only to take the session's lock while reading its uid.
    auto* session = const_cast<TSession*>(s);
    std::lock_guard<std::recursive_mutex> g(session->lock);
    std::string uid = session->content.values("uid");
    return (!uid.empty() && uid != "@guest") ? -1 : kVisitorBodyLimit;
  };
}

TWebUnit::~TWebUnit() { BodyLimitProc = nullptr; }

std::shared_ptr<const TStrings> TWebUnit::users() const {
  // The lock covers only the pointer copy. The caller's own reference keeps the list alive while a
  // reload installs a new one.
  std::lock_guard<std::mutex> g(listsLock);
  return users_;
}

std::shared_ptr<const TStrings> TWebUnit::aliases() const {
  std::lock_guard<std::mutex> g(listsLock);
  return aliases_;
}

// Write mode returns an empty string. Read mode returns v when the setting is missing or empty.
std::string TWebUnit::Ini(const std::string& n, const std::string& v, bool w) {
  if (w) {
    wIni("Tessaro", n, v, "tessaro.ini", ProgramDir);
    return "";
  }
  std::string r = rIni("Tessaro", n, "", "tessaro.ini", ProgramDir);
  return r.empty() ? v : r;
}

bool TWebUnit::Start() {
  // A restart stops the listener first, so no request reads the settings while they
  // change below.
  if (WebSrv && WebSrv->Active()) WebSrv->Stop();

  // Variables and language texts come from built-in cp1252 resources converted to UTF-8.
  WebSrv->setVars(TStrings(cp1252ToUtf8(loadRes("vars.txt"))));
  WebSrv->setVar("version", "v " + ProgramVersion + ", ");
  LangId = Ini("LangId", "");
  UploadExt = Ini("UploadExt", "");
  // Any other value, empty included, falls back to "de", so only lang_de.lng or lang_en.lng is
  // loaded.
  if (LangId != "de" && LangId != "en") LangId = "de";
  WebSrv->setLang(TStrings(cp1252ToUtf8(loadRes("lang_" + LangId + ".lng"))));
  HttpPort = toInt(Ini("Port", "8080"));
  SslPort = toInt(Ini("SSLPort", ""));
  WebSrv->setVar("H1Title", Ini("Title", "Tessaro"));

  bool result = false;
  std::exception_ptr startError;
  try {
    result = WebSrv->Start(handleRequest);
  } catch (...) {
    startError = std::current_exception();
  }

  // The data files are loaded whatever the listener did; an error of the listener is
  // raised afterwards.
  LoadUsers();
  {
    std::lock_guard<std::mutex> g(listsLock);
    // Emptying the list and zeroing AliasFileAge forces a reread. Even a missing file (stamp -1)
    // differs from 0, so LoadAlias installs an empty list.
    aliases_ = std::make_shared<const TStrings>();
  }
  AliasFileAge = 0;
  LoadAlias();

  // If the flag stays busy past the wait, the links are loaded without it. Only a flag this call
  // took is released.
  bool took = waitLinksFree() && takeLinksBusy();
  try {
    TextEncoding enc = TextEncoding::Utf8;
    int32_t stamp = fileStamp(LinksFile);
    // With no links file the table becomes empty, and the stored -1 makes LoadLink reload once the
    // file appears.
    if (stamp != -1) {
      setLinks(std::make_shared<const TStrings>(loadDataFile(LinksFile, &enc)));
      linksEnc = enc;
    } else {
      setLinks(std::make_shared<const TStrings>());
    }
    // When loading throws, this is skipped: the old table and LinkFileAge stay, and the error is
    // only logged.
    LinkFileAge = stamp;
  } catch (const std::exception& e) {
    logLine("Err: " + LinksFile + ": " + e.what());
  }
  if (took) releaseLinksBusy();

  // This runs after the load, so paths that no longer exist are dropped from the freshly read
  // table.
  purgeLinks();
  LoadWebInfo();

  if (startError) std::rethrow_exception(startError);
  return result;
}

void TWebUnit::LoadUsers() {
  std::lock_guard<std::mutex> reload(loadLock());
  // A missing users file is created empty. The stamp is read again afterwards, so the comparison
  // uses the new file's stamp.
  if (fileStamp(UsersFile) == -1) {
    {
      std::lock_guard<std::mutex> g(listsLock);
      users_ = std::make_shared<const TStrings>();
    }
    try {
      saveDataFile(UsersFile, TStrings());
    } catch (const std::exception& e) {
      logLine("Err: " + UsersFile + ": " + e.what());
    }
  }
  int32_t stamp = fileStamp(UsersFile);
  // An unchanged stamp keeps the current list. If loadDataFile throws, both the list and
  // UserFileAge stay as they were, so the next call retries.
  if (stamp == UserFileAge) return;
  // The file is read outside listsLock, so readers wait only for the pointer store.
  auto list = std::make_shared<const TStrings>(loadDataFile(UsersFile));
  {
    std::lock_guard<std::mutex> g(listsLock);
    users_ = std::move(list);
  }
  UserFileAge = stamp;
}

void TWebUnit::LoadAlias() {
  std::lock_guard<std::mutex> reload(loadLock());
  int32_t stamp = fileStamp(AliasFile);
  if (stamp == AliasFileAge) return;
  // A missing file installs an empty list, and its -1 stamp is stored.
  auto list = stamp != -1 ? std::make_shared<const TStrings>(loadDataFile(AliasFile)) : std::make_shared<const TStrings>();
  {
    std::lock_guard<std::mutex> g(listsLock);
    aliases_ = std::move(list);
  }
  AliasFileAge = stamp;
}

void TWebUnit::LoadLink() {
  int32_t stamp = fileStamp(LinksFile);
  // This first check runs without the flag. The stamp is read again once the flag is held, in case
  // a writer saved the file meanwhile.
  if (stamp == LinkFileAge) return;
  if (!waitLinksFree() || !takeLinksBusy()) return;  // busy: a later call tries again
  try {
    stamp = fileStamp(LinksFile);
    // The stamp is stored before the load, so if loading throws, the failed file is not retried
    // until it changes again.
    LinkFileAge = stamp;
    // A missing file leaves the current table as it is.
    if (stamp != -1) {
      TextEncoding enc = TextEncoding::Utf8;
      setLinks(std::make_shared<const TStrings>(loadDataFile(LinksFile, &enc)));
      linksEnc = enc;
    }
  } catch (...) {
    // The flag is released before rethrowing, so a failed load does not block later writers.
    releaseLinksBusy();
    throw;
  }
  releaseLinksBusy();
}

void TWebUnit::purgeLinks() {
  if (!waitLinksFree() || !takeLinksBusy()) return;  // another writer holds the table
  try {
    auto cur = linksSnapshot();
    TStrings l = *cur;
    size_t before = l.count();
    // The loop runs backward, so del(i) does not shift entries still to be checked.
    for (size_t i = l.count(); i-- > 0;)
      if (!pathExists(l.valueFromIndex(i))) l.del(i);
    // The file is saved only when entries were removed. saveLinks sets LinkFileAge, so LoadLink
    // does not reread the file just written.
    if (l.count() != before) {
      setLinks(std::make_shared<const TStrings>(l));
      saveLinks(l);
    }
  } catch (const std::exception& e) {
    logLine("Err: " + LinksFile + ": " + e.what());
  }
  releaseLinksBusy();
}

void TWebUnit::LoadWebInfo() {}

void TWebUnit::saveLinks(const TStrings& l) {
  // Writes in the encoding of the last load, so the file keeps the encoding it was read in.
  saveDataFile(LinksFile, l, linksEnc.load());
  LinkFileAge = fileStamp(LinksFile);
}
