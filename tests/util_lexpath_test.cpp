// Lexical normalisation of absolute paths, the base of every confinement check.
#include "util/lexpath.h"

#include <gtest/gtest.h>

TEST(LexPath, NormalisesWithoutLeavingTheRoot) {
  struct Case {
    const char* in;
    // With keepTrailing a trailing slash survives, including one left by a final "." or "..":
    // "/a/b/.." gives "/a/" when it is true and "/a" when it is false.
    bool keepTrailing;
    const char* out;
  } cases[] = {
      {"/a/b/c", true, "/a/b/c"},      {"/a//b/./c", true, "/a/b/c"},   {"/a/b/../c", true, "/a/c"},
      {"/a/../../..", true, "/"},      {"/../etc/passwd", true, "/etc/passwd"},
      {"/a/b/", true, "/a/b/"},        {"/a/b/", false, "/a/b"},        {"/a/b/.", true, "/a/b/"},
      {"/a/b/..", true, "/a/"},        {"/a/b/..", false, "/a"},        {"/", true, "/"},
      {"", true, "/"},                 {"/a/..b/c", true, "/a/..b/c"},  {"/srv/files2/x", true, "/srv/files2/x"},
  };
  // The cases expect ".." at the root to stay at the root. Segments that only look like "..", such
  // as "..b", must stay as written, and so must "files2".
  for (const Case& c : cases) EXPECT_EQ(normalizePath(c.in, c.keepTrailing), c.out) << c.in;
}
