// Folders, path resolution, INI settings files and section extraction.
#include "tests/support/testhome.h"
#include "util/buildinfo.h"
#include "util/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {


// Inode and modification time together show whether a file was rewritten: a replaced file gets a
// new inode, and a file written in place gets a new time.
struct FileId {
  ino_t ino = 0;
  struct timespec mtime {};
  bool operator==(const FileId& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// If stat fails, the zero-filled result is returned.
FileId fileId(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {st.st_ino, st.st_mtim};
}

// TempHome sets the portable layout: program and data folders are the home itself, and documents
// go to "data/" inside it.
TEST(Folders, PortableTestHomeSetsTheFolders) {
  TempHome home;
  EXPECT_EQ(ProgramDir, home.path());
  EXPECT_EQ(DocDir, home.path() + "data/");
  EXPECT_EQ(DatDir, home.path());
  EXPECT_EQ(homeFolder(), home.path());
  EXPECT_FALSE(ProgramFile.empty());
  EXPECT_EQ(ProgramFile[0], '/');
}

TEST(Folders, GetPathResolvesPlaceholdersAndClimbs) {
  TempHome home;
  const std::string P = home.path(), D = P + "data/";
  std::string exeName = ProgramFile.substr(ProgramFile.rfind('/') + 1);
  ::mkdir((P + "my.dir").c_str(), 0755);
  struct Case { std::string file, folder, result; };
  // An empty folder or "*" means DocDir; "**" and "#p" mean the program folder. A leading
  // "*path*", "*doc*" or "*dat*" in the name overrides the folder given. Leading "../" climbs, but
  // never above "/". A dotted last part counts as a file unless it exists as a folder, or has a
  // trailing slash or leading dot. Only leading "../" is resolved. An empty name gives
  // ProgramFile.
  const std::vector<Case> cases = {
      {"tessaro.ini", P, P + "tessaro.ini"},
      {".ini", P, P + "tessaro.ini"},
      {".ini", "", D + "tessaro.ini"},
      {"log.txt", "", D + "log.txt"},
      {"log.txt", "*", D + "log.txt"},
      {"log.txt", "**", P + "log.txt"},
      {"log.txt", "#p", P + "log.txt"},
      {"*path*x.txt", "", P + "x.txt"},
      {"*doc*x.txt", "/elsewhere/", D + "x.txt"},
      {"*dat*x.txt", "", P + "x.txt"},
      {"x.txt", "*dat*sub", P + "sub/x.txt"},
      {"x.txt", "*doc*", D + "x.txt"},
      {"../x.txt", D, P + "x.txt"},
      {"../../../x.txt", "/a/", "/x.txt"},
      {"../../x.txt", "/a/b/c", "/a/x.txt"},
      {"../x.txt", "/", "/x.txt"},
      {"./x.txt", "/a/", "/a/x.txt"},
      {"/abs/x.txt", "/dir/", "/abs/x.txt"},
      {"x.txt", "/dir/file.ini", "/dir/x.txt"},
      {"x.txt", "/no/such/my.dir", "/no/such/x.txt"},  // a dotted last name counts as a file...
      {"x.txt", P + "my.dir", P + "my.dir/x.txt"},     // ...unless it is an existing folder
      {"x.txt", "/home/u/.config", "/home/u/.config/x.txt"},
      {"x.txt", "/my.dir/", "/my.dir/x.txt"},
      {"sub/../x", "/d/", "/d/sub/../x"},
      {"", "/dir/", ProgramFile},
  };
  for (const auto& c : cases) EXPECT_EQ(getPath(c.file, c.folder), c.result) << c.file << " | " << c.folder;
  EXPECT_NE(exeName, "");
}

// addSlash adds "/" only when it is missing and leaves an empty string empty.
TEST(Folders, AddSlashAndGetFolder) {
  EXPECT_EQ(addSlash("/x"), "/x/");
  EXPECT_EQ(addSlash("/x/"), "/x/");
  EXPECT_EQ(addSlash(""), "");

  TempHome home;
  // HOME points into the test home and XDG_CONFIG_HOME is removed, so the defaults Documents and
  // .config are used. Folder names ignore case. A leading "*" appends AppTitle with "/" turned
  // into "-". "AAPP" is the fixed /var/lib, and unknown names give an empty string.
  EnvVar h("HOME", home.path() + "u");
  EnvVar x("XDG_CONFIG_HOME", std::nullopt);
  std::string oldTitle = AppTitle;
  AppTitle = "My/App";
  const std::string U = home.path() + "u";
  EXPECT_EQ(getFolder("DOC"), U + "/Documents");
  EXPECT_EQ(getFolder("*doc"), U + "/Documents/My-App");
  EXPECT_EQ(getFolder("*"), U + "/Documents/My-App");
  EXPECT_EQ(getFolder("app"), U + "/.config");
  EXPECT_EQ(getFolder("**"), U + "/.config/My-App");
  EXPECT_EQ(getFolder("AAPP"), "/var/lib");
  EXPECT_EQ(getFolder("desk"), "");
  EXPECT_EQ(getFolder(""), "");
  {
    // The XDG user-dirs file names the documents folder.
    home.write("u/.config/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(getSpecialFolder(SpecialFolder::Documents), U + "/Dokumente");
    EnvVar x2("XDG_CONFIG_HOME", home.path() + "cfg");
    EXPECT_EQ(getSpecialFolder(SpecialFolder::RoamingAppData), home.path() + "cfg");
    EXPECT_EQ(getSpecialFolder(SpecialFolder::Documents), U + "/Documents");  // no user-dirs file there
  }
  AppTitle = oldTitle;
}

TEST(Folders, InitFoldersWithoutAndWithPortableSwitch) {
  TempHome home;
  std::string oldTitle = AppTitle;
  int32_t oldPortable = PortableMode;
  EnvVar h("HOME", home.path() + "u");
  EnvVar x("XDG_CONFIG_HOME", std::nullopt);
  EnvVar th("TESSARO_HOME", home.path() + "prog");
  home.write("u/Documents/.keep", "");
  home.write("u/.config/.keep", "");
  home.write("prog/.keep", "");
  AppTitle = "Tessaro";

  // With PortableMode 0, documents go to Documents/AppTitle and data to .config/AppTitle under
  // HOME, while TESSARO_HOME sets the program folder.
  PortableMode = 0;
  initFolders();
  EXPECT_EQ(ProgramDir, home.path() + "prog/");
  EXPECT_EQ(DocDir, home.path() + "u/Documents/Tessaro/");
  EXPECT_EQ(DatDir, home.path() + "u/.config/Tessaro/");

  // Read from the INI file beside the program.
  home.write("prog/tessaro.ini", "[Tessaro]\nPortable=1\n");
  // -1 leaves the choice to the INI file beside the program; its Portable=1 sets the mode to 1 and
  // the portable layout.
  PortableMode = -1;
  initFolders();
  EXPECT_EQ(PortableMode, 1);
  EXPECT_EQ(DocDir, home.path() + "prog/data/");
  EXPECT_EQ(DatDir, home.path() + "prog/");

  // No documents folder: the program folder stands in, and the data go to "data/".
  PortableMode = 0;
  // A HOME without a Documents folder makes the program folder stand in for documents ("data/"),
  // with data in a subfolder named after AppTitle.
  EnvVar h2("HOME", home.path() + "nobody");
  initFolders();
  EXPECT_EQ(DocDir, home.path() + "prog/data/");
  EXPECT_EQ(DatDir, home.path() + "prog/Tessaro/");

  AppTitle = oldTitle;
  PortableMode = oldPortable;
}

TEST(Folders, RelativeHomeStaysPutWhenTheCurrentFolderChanges) {
  TempHome home;
  EnvVar th("TESSARO_HOME", "rel/home");
  // A relative TESSARO_HOME becomes an absolute folder ending in "/", and the result does not
  // follow the later chdir.
  std::string first = homeFolder();
  EXPECT_EQ(first[0], '/');
  EXPECT_TRUE(endsWith(first, "/rel/home/"));
  ASSERT_EQ(::chdir(home.path().c_str()), 0);
  EXPECT_EQ(homeFolder(), first);
}

TEST(Folders, InitAppSetsTitleAndVersion) {
  TempHome home;
  std::string oldTitle = AppTitle;
  AppTitle.clear();
  ProgramVersion.clear();
  // With title and version cleared, initApp sets the title the test expects and sets the version
  // to buildVersion(), keeping the folders of the test home.
  initApp();
  EXPECT_EQ(AppTitle, "tessaro");
  EXPECT_EQ(ProgramVersion, buildVersion());
  EXPECT_EQ(DocDir, home.path() + "data/");  // the portable switch of the test home holds
  AppTitle = oldTitle;
}

TEST(Folders, IsLocalDrive) {
  TempHome home;
  EXPECT_TRUE(isLocalDrive(home.path()));
  // A path that does not exist yet still counts as local.
  EXPECT_TRUE(isLocalDrive(home.path() + "not/yet/there"));
  EXPECT_TRUE(isLocalDrive("/"));
}

TEST(IniFiles, ReadsWithTheWindowsRules) {
  TempHome home;
  std::string longValue(3000, 'v');
  std::string longUtf8;
  for (int i = 0; i < 2100; ++i) longUtf8 += "ä";
  home.write("s.ini",
             "; comment=no\n"
             "[Main]\n"
             "  Key One  =  spaced value  \n"
             "dq=\"  quoted  \"\n"
             "sq='single'\n"
             "mixed=\"a'\n"
             "empty=\n"
             "long=" + longValue + "\n"
             "longu=" + longUtf8 + "\n"
             "dup=first\n"
             "dup=second\n"
             "[ other ]\n"
             "key one=other section\n"
             "[main]\n"
             "late=second main section\n");
  // Section and key names are trimmed and compared without case. A value is trimmed unless wrapped
  // in a matching pair of quotes, which are removed; unmatched quotes stay. Values are cut at 2047
  // characters. The first duplicate wins, keys under a repeated [main] header are not seen, and a
  // line starting with ";" is no key.
  struct Case { std::string section, key, result; };
  const std::vector<Case> cases = {
      {"main", "KEY ONE", "spaced value"},
      {"MAIN", " key one ", "spaced value"},
      {"Main", "dq", "  quoted  "},
      {"Main", "sq", "single"},
      {"Main", "mixed", "\"a'"},
      {"Main", "empty", ""},
      {"Main", "long", std::string(2047, 'v')},
      {"Main", "dup", "first"},
      {"other", "Key One", "other section"},
      {"Main", "late", "(default)"},
      {"Main", "missing", "(default)"},
      {"None", "key one", "(default)"},
      {"Main", "; comment", "(default)"},
  };
  for (const auto& c : cases) EXPECT_EQ(rIni(c.section, c.key, "(default)", "s.ini", home.path()), c.result) << c.key;
  std::string u = rIni("Main", "longu", "", "s.ini", home.path());
  // Each "ä" is two bytes in UTF-8, so the cut at 2047 characters leaves 4094 bytes.
  EXPECT_EQ(u.size(), 2047u * 2);  // cut at 2047 characters, not inside one
  EXPECT_EQ(rIni("Main", "x", "def", "missing.ini", home.path()), "def");
}

TEST(IniFiles, DefaultsNameTheProgramsFileAndSection) {
  TempHome home;
  home.write("tessaro.ini", "[tessaro]\nPort=8080\n");
  // An empty section and the default file mean the program's own section in DatDir; writing keeps
  // the file's form and changes only the value.
  EXPECT_EQ(rIni("", "port", "80"), "8080");  // section "tessaro", file DatDir + "tessaro.ini"
  EXPECT_TRUE(wIni("", "Port", "9090"));
  EXPECT_EQ(home.read("tessaro.ini"), "[tessaro]\nPort=9090\n");
}

TEST(IniFiles, WritesOnlyOnChange) {
  TempHome home;
  const std::string f = home.path() + "w.ini";
  // wIni returns true even when it writes nothing: an empty value for a missing key leaves no file
  // at all.
  EXPECT_TRUE(wIni("S", "k", "", "w.ini", home.path()));
  EXPECT_FALSE(home.exists("w.ini"));  // an empty value for a missing key writes nothing
  EXPECT_TRUE(wIni("S", "k", "v1", "w.ini", home.path()));
  FileId first = fileId(f);
  std::string content = home.read("w.ini");
  EXPECT_EQ(content, "[S]\nk=v1\n");
  // Section and key names match without case and the value is unchanged, so the file keeps its
  // inode and time.
  EXPECT_TRUE(wIni("s", "K", "v1", "w.ini", home.path()));
  EXPECT_TRUE(fileId(f) == first);  // not rewritten
  EXPECT_EQ(home.read("w.ini"), content);
  // An integer Variant is written as its text "5"; writing the same value again leaves the file
  // untouched.
  EXPECT_TRUE(wIni("S", "k", Variant::fromInt(5), "w.ini", home.path()));
  EXPECT_EQ(home.read("w.ini"), "[S]\nk=5\n");
  FileId second = fileId(f);
  EXPECT_TRUE(wIni("S", "k", Variant::fromInt(5), "w.ini", home.path()));
  EXPECT_TRUE(fileId(f) == second);
  // Case counts when values are compared.
  EXPECT_TRUE(wIni("S", "k", "V1", "w.ini", home.path()));
  EXPECT_TRUE(wIni("S", "k", "v1", "w.ini", home.path()));
  EXPECT_EQ(rIni("S", "k", "", "w.ini", home.path()), "v1");
}

TEST(IniFiles, KeepsOtherLinesAndRoundTripsValues) {
  TempHome home;
  const std::string original =
      "; settings\r\n[A]\r\nx = 1 ; note\r\nother=keep\r\n\r\n[B]\r\ny=2\r\n";
  home.write("k.ini", original);
  // A new key goes after the section's last key and before the blank line. CR LF line ends and
  // comments stay as they were. An existing key takes the new spelling ("Y"), and a new section is
  // added at the end.
  EXPECT_TRUE(wIni("A", "new", "n", "k.ini", home.path()));
  EXPECT_EQ(home.read("k.ini"), "; settings\r\n[A]\r\nx = 1 ; note\r\nother=keep\r\nnew=n\r\n\r\n[B]\r\ny=2\r\n");
  EXPECT_TRUE(wIni("b", "Y", "3", "k.ini", home.path()));
  EXPECT_TRUE(wIni("C", "z", "4", "k.ini", home.path()));
  EXPECT_EQ(home.read("k.ini"),
            "; settings\r\n[A]\r\nx = 1 ; note\r\nother=keep\r\nnew=n\r\n\r\n[B]\r\nY=3\r\n[C]\r\nz=4\r\n");
  // Values that reading would change are stored so that they come back as written.
  for (std::string v : {"  blanks  ", "\"quoted\"", "'q'", "a=b", "x;y"}) {
    EXPECT_TRUE(wIni("R", "v", v, "k.ini", home.path()));
    EXPECT_EQ(rIni("R", "v", "", "k.ini", home.path()), v);
  }
  // A line break cannot smuggle in another key.
  EXPECT_TRUE(wIni("R", "v", "a\nevil=1", "k.ini", home.path()));
  EXPECT_EQ(rIni("R", "evil", "none", "k.ini", home.path()), "none");
  // No line end at the end of the file: the next line still starts on its own line.
  home.write("e.ini", "[A]\nx=1");
  EXPECT_TRUE(wIni("A", "y", "2", "e.ini", home.path()));
  EXPECT_EQ(home.read("e.ini"), "[A]\nx=1\ny=2\n");
}

TEST(IniFiles, KeepsTheFilesEncoding) {
  TempHome home;
  // A Latin-1 file stays Latin-1 when written, so "Köln" is stored with the single byte 0xF6. A
  // file with a UTF-8 byte order mark keeps the mark and gets UTF-8.
  home.write("a.ini", "[A]\nname=Gr\xFC\xDF" "e\n");
  EXPECT_EQ(rIni("A", "name", "", "a.ini", home.path()), "Grüße");
  EXPECT_TRUE(wIni("A", "city", "Köln", "a.ini", home.path()));
  EXPECT_EQ(home.read("a.ini"), "[A]\nname=Gr\xFC\xDF" "e\ncity=K\xF6ln\n");
  home.write("b.ini", "\xEF\xBB\xBF[A]\nx=1\n");
  EXPECT_EQ(rIni("A", "x", "", "b.ini", home.path()), "1");
  EXPECT_TRUE(wIni("A", "x", "ü", "b.ini", home.path()));
  EXPECT_EQ(home.read("b.ini"), "\xEF\xBB\xBF[A]\nx=ü\n");
}

TEST(IniFiles, CreatesMissingFoldersAndReportsFailure) {
  TempHome home;
  // Missing folders on the way are created. A plain file in the path makes wIni throw
  // std::system_error.
  EXPECT_TRUE(wIni("S", "k", "v", "n.ini", home.path() + "deep/er/"));
  EXPECT_EQ(home.read("deep/er/n.ini"), "[S]\nk=v\n");
  home.write("plain", "x");
  EXPECT_THROW(wIni("S", "k", "v", "n.ini", home.path() + "plain/sub/"), std::system_error);
  // No temporary files are left behind.
  TempHome other;
  EXPECT_TRUE(wIni("S", "k", "v", "t.ini", other.path()));
  EXPECT_TRUE(wIni("S", "k", "w", "t.ini", other.path()));
  // After two writes only t.ini remains, so no temporary file is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(other.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"t.ini"});
}

TEST(IniFiles, ThreadsWritingOneFileLoseNoKeys) {
  TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // 4 threads write 25 keys each into their own sections of one file; all 100 keys must be
      // there afterwards, so no write may overwrite another's changes.
      for (int i = 0; i < 25; ++i) wIni("T" + std::to_string(t), "k" + std::to_string(i), "v", "c.ini", home.path());
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(rIni("T" + std::to_string(t), "k" + std::to_string(i), "", "c.ini", home.path()), "v");
}

TEST(IniFiles, ReadSection) {
  TStrings lines("x\n[Vars]\na=1\n\n   \nb=2\n[Next]\nc=3");
  struct Case { std::string name; bool found; std::vector<std::string> added; };
  const std::vector<Case> cases = {
      {"vars", true, {"a=1", "b=2"}},
      {"none", false, {}},
      {"next", true, {"c=3"}},
      {"Var", false, {}},
  };
  // readSection appends the named section's lines after "keep", skipping empty and blank-only
  // lines. The name must match whole but without case, so "Var" finds nothing; a missing section
  // gives false and adds nothing.
  for (const auto& c : cases) {
    TStrings target("keep");
    EXPECT_EQ(readSection(lines, target, c.name), c.found) << c.name;
    ASSERT_EQ(target.count(), c.added.size() + 1) << c.name;
    for (size_t i = 0; i < c.added.size(); ++i) EXPECT_EQ(target[i + 1], c.added[i]);
  }
  // A header with text after "]" still opens the section. The next header, even one of the same
  // name, ends it, so y=1 is not taken. text() ends each line with CR LF.
  TStrings trailing("[Vars] comment\nz=9\n[Vars]\ny=1");
  TStrings t;
  EXPECT_TRUE(readSection(trailing, t, "VARS"));
  EXPECT_EQ(t.text(), "z=9\r\n");  // the second header ends the section
}

}  // namespace
