// Tree copy and delete, file sizes, folder listings, value lookup and log lines.
#include "tests/support/testhome.h"
#include "util/fileops.h"
#include "util/folders.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines(const TStrings& l) { return l.lines(); }

// readlink does not add a terminating zero, so the string is built from the returned length; a
// failure (-1, such as on a non-link) gives an empty string.
std::string linkTarget(const std::string& p) {
  char buf[4096];
  ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// lstat is used instead of stat so that the link itself is examined and not the file it points to.
bool isLink(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A tree: files, a nested folder, an empty folder, a relative link inside the tree and a
// link to a folder outside it.
struct Tree {
  TempHome home;
  std::string src, outside;
  std::string bin;
  Tree() {
    // The pattern is 300000 bytes long, starts with a zero byte and varies byte to byte, so a copy
    // that stopped at a zero or repeated a chunk would differ.
    for (int i = 0; i < 300000; ++i) bin.push_back(static_cast<char>((i * 31) ^ (i >> 8)));
    src = home.path() + "src";
    outside = home.path() + "outside";
    home.write("src/a.txt", "alpha");
    home.write("src/sub/deep/b.bin", bin);
    home.write("src/.hidden", "h");
    fs::create_directories(src + "/empty");
    // outside lies beside src, not inside it, so any copy or delete that followed out-link would
    // reach secret.txt; later tests check that it keeps its text.
    home.write("outside/secret.txt", "do not touch");
    ::symlink("a.txt", (src + "/rel-link").c_str());
    ::symlink(outside.c_str(), (src + "/sub/out-link").c_str());
  }
};

// a.txt is given mode 0640 before the copy, so the check on the copy shows that permissions are
// carried over rather than set to defaults.
TEST(CopyFiles, CopiesATreeByteForByteAndLinksAsLinks) {
  Tree t;
  std::string dst = t.home.path() + "copy";
  ::chmod((t.src + "/a.txt").c_str(), 0640);
  ASSERT_TRUE(copyFiles(t.src, dst));
  EXPECT_EQ(t.home.read("copy/a.txt"), "alpha");
  EXPECT_EQ(t.home.read("copy/sub/deep/b.bin"), t.bin);
  EXPECT_EQ(t.home.read("copy/.hidden"), "h");
  EXPECT_TRUE(fs::is_directory(dst + "/empty"));
  struct stat st {};
  ::stat((dst + "/a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Links stay links with the same target; the outside folder is not copied into the tree.
  EXPECT_TRUE(isLink(dst + "/rel-link"));
  EXPECT_EQ(linkTarget(dst + "/rel-link"), "a.txt");
  EXPECT_TRUE(isLink(dst + "/sub/out-link"));
  // out-link holds an absolute path, so the copied link still points to the original outside
  // folder and nothing of it is copied.
  EXPECT_EQ(linkTarget(dst + "/sub/out-link"), t.outside);
  EXPECT_EQ(t.home.read("outside/secret.txt"), "do not touch");
}

// copyFiles refuses a target that exists, whether file or folder, leaves outside untouched, and
// creates nothing for a missing source or a target whose parent folder is missing.
TEST(CopyFiles, SingleFilesLinksAndTargetsThatExist) {
  Tree t;
  EXPECT_TRUE(copyFiles(t.src + "/a.txt", t.home.path() + "a2.txt"));
  EXPECT_EQ(t.home.read("a2.txt"), "alpha");
  EXPECT_FALSE(copyFiles(t.src + "/a.txt", t.home.path() + "a2.txt"));  // the target exists
  EXPECT_FALSE(copyFiles(t.src, t.home.path() + "outside"));
  EXPECT_EQ(t.home.read("outside/secret.txt"), "do not touch");
  EXPECT_FALSE(copyFiles(t.home.path() + "missing", t.home.path() + "m2"));
  EXPECT_FALSE(t.home.exists("m2"));
  EXPECT_FALSE(copyFiles(t.src + "/a.txt", t.home.path() + "no/such/dir/a.txt"));
  // A link given as the source is copied as a link.
  EXPECT_TRUE(copyFiles(t.src + "/sub/out-link", t.home.path() + "l2"));
  EXPECT_TRUE(isLink(t.home.path() + "l2"));
  // A trailing slash does not turn a link into its folder.
  EXPECT_TRUE(copyFiles(t.src + "/sub/out-link/", t.home.path() + "l3/"));
  EXPECT_TRUE(isLink(t.home.path() + "l3"));
}

TEST(CopyFiles, RefusesToCopyAFolderIntoItself) {
  Tree t;
  struct Case { std::string target; };
  const std::vector<std::string> targets = {
      t.src,
      t.src + "/inner",
      t.src + "/sub/deeper",
      t.src + "/./sub/x",
      t.home.path() + "via-link/x",  // a link to src: same folder under another name
  };
  ::symlink(t.src.c_str(), (t.home.path() + "via-link").c_str());
  // Every target lies inside src: the folder itself, a direct or nested child, a path with a "."
  // part, or a path through a link to src. Each copy must fail and leave nothing behind; only src
  // itself is allowed to exist afterwards.
  for (const auto& target : targets) {
    EXPECT_FALSE(copyFiles(t.src, target)) << target;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)) && target != t.src) << target;
  }
  // A sibling whose name merely starts like the source is fine.
  EXPECT_TRUE(copyFiles(t.src, t.src + "2"));
  EXPECT_EQ(t.home.read("src2/a.txt"), "alpha");
}

TEST(CopyFiles, MaskCopiesMatchingFilesOnly) {
  Tree t;
  t.home.write("src/b.txt", "beta");
  // The mask in the last part selects matching files of src only; .hidden, the links and the
  // subfolders do not match *.txt, leaving a.txt and b.txt.
  EXPECT_TRUE(copyFiles(t.src + "/*.txt", t.home.path() + "texts"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.home.path() + "texts")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(CopyFiles, SkipsSocketsAndPipes) {
  Tree t;
  ::mkfifo((t.src + "/pipe").c_str(), 0600);
  // Opening a FIFO for reading waits for a writer, so copyFiles must pass over it; the pipe is
  // absent from the copy while regular files arrive.
  ASSERT_TRUE(copyFiles(t.src, t.home.path() + "c"));  // a pipe would block a plain copy
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.home.path() + "c/pipe")));
  EXPECT_TRUE(t.home.exists("c/a.txt"));
}

// top-link sits at the top of src and out-link deeper down; both are removed as links, and the
// folder they point to keeps its file.
TEST(DeleteFiles, RemovesTreesAndLinksButNotWhatLinksPointTo) {
  Tree t;
  ::symlink(t.outside.c_str(), (t.src + "/top-link").c_str());
  ASSERT_TRUE(deleteFiles(t.src));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.src)));
  EXPECT_EQ(t.home.read("outside/secret.txt"), "do not touch");

  // A link to a folder is removed itself, also when written with a trailing slash.
  std::string link = t.home.path() + "l";
  ::symlink(t.outside.c_str(), link.c_str());
  // With the trailing slash the path would resolve to the folder the link points to, yet
  // deleteFiles removes only the link.
  EXPECT_TRUE(deleteFiles(link + "/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(t.home.read("outside/secret.txt"), "do not touch");

  EXPECT_TRUE(deleteFiles(t.outside + "/secret.txt"));
  EXPECT_FALSE(t.home.exists("outside/secret.txt"));
  // A missing path, an empty path and the root folder all give false.
  EXPECT_FALSE(deleteFiles(t.home.path() + "missing"));
  EXPECT_FALSE(deleteFiles(""));
  EXPECT_FALSE(deleteFiles("/"));
}

TEST(FileSizes, SizesOfFilesFoldersAndMasks) {
  TempHome home;
  home.write("d/f.bin", std::string(12345, 'x'));
  home.write("d/g.txt", "12");
  EXPECT_EQ(getFileSize(home.path() + "d/f.bin"), 12345);
  // A folder gives 0, "*.txt" matches only g.txt (2 bytes), "?" stands for one character, and a
  // mask without matches or a missing folder gives -1.
  EXPECT_EQ(getFileSize(home.path() + "d"), 0);
  EXPECT_EQ(getFileSize(home.path() + "d/*.txt"), 2);
  EXPECT_EQ(getFileSize(home.path() + "d/f.b?n"), 12345);
  EXPECT_EQ(getFileSize(home.path() + "d/*.none"), -1);
  EXPECT_EQ(getFileSize(home.path() + "missing"), -1);
  EXPECT_EQ(getFileSize(home.path() + "missing/*.*"), -1);
  // Sizes beyond 32 bits (a sparse file takes no room).
  std::string big = home.path() + "d/big";
  // truncate grows the empty file to 5 << 30 = 5368709120 bytes without writing data; that is
  // above 2^32, so a size kept in 32 bits would not match.
  ASSERT_EQ(::truncate(home.write("d/big", "").c_str(), 5LL << 30), 0);
  EXPECT_EQ(getFileSize(big), 5LL << 30);
}

TEST(Listings, FindFilesAndFindDirs) {
  TempHome home;
  const std::string x = home.path() + "x";
  home.write("x/b.txt", "b");
  home.write("x/a.txt", "a");
  home.write("x/C.jpg", "c");
  home.write("x/.h.txt", "hidden");
  home.write("x/.acc", "admin=rw");
  home.write("x/sub/inner.txt", "");
  home.write("x/.hsub/inner.txt", "");
  home.write("target-dir/t.txt", "");
  home.write("target-file.txt", "");
  ::symlink((home.path() + "target-dir").c_str(), (x + "/linked-dir").c_str());
  ::symlink((home.path() + "target-file.txt").c_str(), (x + "/linked-file.txt").c_str());
  ::symlink((home.path() + "nowhere").c_str(), (x + "/broken.txt").c_str());
  ::mkfifo((x + "/pipe.txt").c_str(), 0600);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string sp = x + "/sock.txt";
  // The socket is bound only if its path fits into sun_path; without it the listing results stay
  // the same, as sock.txt is never listed.
  if (sp.size() < sizeof sa.sun_path) {
    std::strncpy(sa.sun_path, sp.c_str(), sizeof sa.sun_path - 1);
    ::bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }

  TStrings files("keep");
  // The count covers only added entries; "keep" stays first. The listing skips .h.txt but keeps
  // .acc, leaves out the broken link, the pipe, the socket and the folders, includes a link to a
  // file, and sorts without regard to case (C.jpg after b.txt).
  EXPECT_EQ(findFiles(files, x + "/*.*"), 5);
  EXPECT_EQ(lines(files), (std::vector<std::string>{"keep", x + "/.acc", x + "/a.txt", x + "/b.txt", x + "/C.jpg",
                                                    x + "/linked-file.txt"}));
  TStrings txt;
  // The mask ".TXT" matches ".txt" names, so mask matching ignores case.
  EXPECT_EQ(findFiles(txt, x + "/*.TXT"), 3);
  EXPECT_EQ(lines(txt), (std::vector<std::string>{x + "/a.txt", x + "/b.txt", x + "/linked-file.txt"}));
  TStrings dirs;
  // findDirs lists the link to a folder and sub but not .hsub; a trailing slash on the folder
  // gives the same result.
  EXPECT_EQ(findDirs(dirs, x), 2);
  EXPECT_EQ(lines(dirs), (std::vector<std::string>{x + "/linked-dir", x + "/sub"}));
  TStrings dirs2;
  EXPECT_EQ(findDirs(dirs2, x + "/"), 2);
  EXPECT_EQ(dirs2[1], x + "/sub");

  TStrings none;
  EXPECT_EQ(findFiles(none, home.path() + "missing/*.*"), 0);
  EXPECT_EQ(findDirs(none, home.path() + "missing"), 0);
  // A folder path with no mask after the slash finds no files, and none of the failed searches
  // adds a line.
  EXPECT_EQ(findFiles(none, x + "/"), 0);
  EXPECT_TRUE(none.empty());
  ::close(sock);
}

TEST(Listings, FindItemByValue) {
  TStrings l("k1=/a\nk2=/b\nnovalue\nk3=/B");
  struct Case { std::string value; bool ic; long index; };
  const std::vector<Case> cases = {
      {"/b", false, 1}, {"/B", false, 3}, {"/B", true, 1}, {"k1", false, -1},
      {"", false, 2},  {"/c", true, -1},  // a line without "=" has the empty value
  };
  for (const auto& c : cases) EXPECT_EQ(findItem(l, c.value, c.ic), c.index) << c.value;
  TStrings withEmpty("a=\nb=x");
  // "a=" has an empty value, so the empty search text matches index 0.
  EXPECT_EQ(findItem(withEmpty, "", false), 0);
}

TEST(AddLine, AppendsAndReplacesLines) {
  TempHome home;
  fs::create_directories(DocDir);
  // A relative name resolves under DocDir, which is why the data folder is created first. Each
  // line ends in CR LF, and false replaces the file's content instead of appending.
  addLine("first", "log.txt", true);  // relative: lands in the data folder
  EXPECT_EQ(home.read("data/log.txt"), "first\r\n");
  addLine("zweite Zeile äöü", "log.txt", true);
  EXPECT_EQ(home.read("data/log.txt"), "first\r\nzweite Zeile äöü\r\n");
  addLine("only", "log.txt", false);
  EXPECT_EQ(home.read("data/log.txt"), "only\r\n");
  addLine("abs", home.path() + "abs.txt", true);
  EXPECT_EQ(home.read("abs.txt"), "abs\r\n");
  // A line break cannot forge a second line.
  addLine("a\r\nforged", "log.txt", false);
  // CR and LF each become a space, so "a\r\nforged" is stored as one line "a  forged".
  EXPECT_EQ(home.read("data/log.txt"), "a  forged\r\n");
  // Missing folder or a folder in the way: nothing written, nothing thrown.
  EXPECT_NO_THROW(addLine("x", home.path() + "no/dir/log.txt", true));
  EXPECT_FALSE(home.exists("no"));
  // The target is a folder: the call writes nothing and throws nothing.
  EXPECT_NO_THROW(addLine("x", home.path() + "data", true));
}

TEST(AddLine, LinesOfManyThreadsStayWhole) {
  TempHome home;
  const std::string f = home.path() + "multi.log";
  const std::string body(200, 'z');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) addLine(std::to_string(t) + ":" + body, f, true);
    });
  for (auto& th : threads) th.join();
  TStrings got(home.read("multi.log"));
  // 4 threads times 200 lines gives 800. Dropping the one-digit thread number must leave ":" plus
  // the 200-byte body, so no line was split or mixed with another.
  ASSERT_EQ(got.count(), 800u);
  for (const auto& l : got) EXPECT_EQ(l.substr(1), ":" + body);
}

}  // namespace
