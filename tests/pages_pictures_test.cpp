// Scaled pictures: thumbnails of real GIF, PNG, JPEG and BMP files over the listener, the
// kind and name of the answer, and a picture that cannot be decoded.
#include "tests/pages_fixture.h"
#include "util/text.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdint>
#include <fstream>

using namespace pagestest;

namespace {

// A picture with some structure (so encoders have work), bands uchar RGB.
vips::VImage testImage(int w, int h) {
  // VImage::xyz gives a two-band picture whose bands hold each pixel's own x and y, which the
  // lines below turn into colour ramps.
  vips::VImage x = vips::VImage::xyz(w, h);
  // Red rises across the width: for w = 400 the step is 0.6375, so x = 399 gives about 254.4 and
  // stays under 256.
  vips::VImage r = x.extract_band(0) * (255.0 / w);
  vips::VImage g = x.extract_band(1) * (255.0 / h);
  // Blue wraps with % 256 on x + y, so pictures larger than 256 repeat the pattern instead of
  // overflowing the uchar cast.
  vips::VImage b = (x.extract_band(0) + x.extract_band(1)) % 256;
  // The bands are joined as R, G, B and cast to 8-bit so every writer below gets plain uchar RGB.
  return r.bandjoin(g).bandjoin(b).cast(VIPS_FORMAT_UCHAR);
}

// Uncompressed 24-bit BMP, rows bottom-up and padded to 4 bytes.
std::string makeBmp(int w, int h) {
  // Rounds the row length up to a multiple of 4: w = 400 gives 1200 unchanged, w = 5 gives 15 + 3
  // = 18 & ~3 = 16.
  const int row = (w * 3 + 3) & ~3;
  // 54 is the 14-byte file header plus the 40-byte info header; for 400 x 200 the total is 54 +
  // 1200 * 200 = 240054.
  const uint32_t size = 54 + static_cast<uint32_t>(row * h);
  std::string s(size, '\0');
  // Writes v little-endian, lowest byte first, as the BMP header fields require.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  s[0] = 'B';
  s[1] = 'M';
  // Header fields in BMP order: file size, pixel offset, info header size, width, height, planes
  // and bit count; compression at 30 stays zero.
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  // A positive height means rows are stored bottom-up, so y = 0 here is the picture's last row.
  put32(22, static_cast<uint32_t>(h));
  s[26] = 1;
  s[28] = 24;
  put32(34, static_cast<uint32_t>(row * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // BMP keeps pixels as blue, green, red, so byte p is blue; the char casts wrap x, y and x +
      // y past 255.
      size_t p = 54 + static_cast<size_t>(y * row + x * 3);
      s[p] = static_cast<char>(x);
      s[p + 1] = static_cast<char>(y);
      s[p + 2] = static_cast<char>(x + y);
    }
  return s;
}

struct Pictures : ::testing::Test {
  Server srv;
  std::string files;
  // VIPS_INIT runs once per suite, before SetUp writes any picture.
  static void SetUpTestSuite() { VIPS_INIT("pages_pictures_test"); }
  void SetUp() override {
    files = srv.home.path() + "files/";
    // Written first so the files folder is in place before vips writes into it.
    srv.home.write("files/.keep", "");
    testImage(400, 200).write_to_file((files + "wide.png").c_str());
    // vips picks the encoder from the file suffix, so each file is really of the kind its name
    // says.
    testImage(200, 400).write_to_file((files + "tall.gif").c_str());
    testImage(400, 200).write_to_file((files + "wide.jpg").c_str());
    testImage(50, 40).write_to_file((files + "small.jpg").c_str());
    srv.home.write("files/wide.bmp", makeBmp(400, 200));
    // Same PNG bytes under an upper-case suffix, to show the kind is found regardless of case.
    srv.home.write("files/Upper.PNG", srv.home.read("files/wide.png"));
    // A correct PNG signature followed by junk, so it looks like a PNG but cannot be decoded.
    srv.home.write("files/bad.png", "\x89PNG\r\n\x1a\nthis is not a picture");
    // Copied into a local so the handler captures the path by value rather than the fixture.
    const std::string f = files;
    srv.start([f](TWebRes& wr) {
      // Any p other than "0", even a missing one, passes true.
      wr.sendPic(f + wr.rParam("f"), toInt(wr.rParam("w")), toInt(wr.rParam("h")), wr.rParam("p") != "0",
                 toInt(wr.rParam("m")));
    });
  }
};

// With the default p, a 400 x 200 picture in a 100 x 100 box keeps its aspect and becomes 100 x
// 50; with p=0 and h=0 only the width is set and the height stays 200.
TEST_F(Pictures, ThumbnailsKeepTheirKindAndFitTheBox) {
  struct Case {
    const char* query;
    const char* type;
    const char* magic;
    int w, h;
    const char* name;
  } cases[] = {
      {"f=wide.png&w=100&h=100", "image/png", "\x89PNG", 100, 50, "wide.png"},
      {"f=tall.gif&w=100&h=100", "image/gif", "GIF8", 50, 100, "tall.gif"},
      {"f=wide.jpg&w=100&h=100", "image/jpeg", "\xFF\xD8\xFF", 100, 50, "wide.jpg"},
      {"f=wide.bmp&w=100&h=100", "image/jpeg", "\xFF\xD8\xFF", 100, 50, "wide.jpg"},  // sent as JPEG
      {"f=Upper.PNG&w=100&h=0", "image/png", "\x89PNG", 100, 50, "Upper.PNG"},
      {"f=wide.png&w=100&h=0&p=0", "image/png", "\x89PNG", 100, 200, "wide.png"},
      {"f=wide.jpg&w=0&h=50", "image/jpeg", "\xFF\xD8\xFF", 100, 50, "wide.jpg"},
      {"f=small.jpg&w=100&h=100&m=-1", "image/jpeg", "\xFF\xD8\xFF", 50, 40, "small.jpg"},  // only shrink
      {"f=small.jpg&w=100&h=100", "image/jpeg", "\xFF\xD8\xFF", 100, 80, "small.jpg"},
  };
  HttpClient c;
  for (const auto& k : cases) {
    auto r = c.get(srv.url(std::string("/tn/x?") + k.query));
    ASSERT_EQ(r.status, 200) << k.query << " " << r.body;
    // rfind(x, 0) == 0 is a starts-with test, so a charset suffix after the kind is allowed.
    EXPECT_EQ(r.header("Content-Type").rfind(k.type, 0), 0u) << k.query;
    EXPECT_EQ(r.body.rfind(k.magic, 0), 0u) << k.query;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << k.query;
    EXPECT_EQ(r.header("Content-Disposition"), std::string("filename=\"") + k.name + "\"") << k.query;
    // The answer is decoded again to check its real size; "" passes no load options.
    vips::VImage got = vips::VImage::new_from_buffer(r.body.data(), r.body.size(), "");
    EXPECT_EQ(got.width(), k.w) << k.query;
    EXPECT_EQ(got.height(), k.h) << k.query;
  }
}

TEST_F(Pictures, UnscaledRequestsSendTheFileItself) {
  HttpClient c;
  // w=0 and h=0 ask for no scaling, so even a BMP comes back byte for byte instead of as JPEG.
  EXPECT_EQ(c.get(srv.url("/tn/x?f=wide.bmp&w=0&h=0")).body, srv.home.read("files/wide.bmp"));
  // A JPEG that needs no scaling is not re-encoded.
  EXPECT_EQ(c.get(srv.url("/tn/x?f=small.jpg&w=100&h=100&m=-1")).body, srv.home.read("files/small.jpg"));
  auto missing = c.get(srv.url("/tn/x?f=none.png&w=100&h=100"));
  EXPECT_EQ(missing.status, 404);
}

TEST_F(Pictures, UndecodablePictureGives500AndTheServerGoesOn) {
  HttpClient c;
  auto bad = c.get(srv.url("/tn/x?f=bad.png&w=100&h=100"));
  EXPECT_EQ(bad.status, 500);
  // The 500 answer carries an error text rather than an empty body.
  EXPECT_FALSE(bad.body.empty());
  auto good = c.get(srv.url("/tn/x?f=wide.png&w=100&h=100"));
  EXPECT_EQ(good.status, 200);
}

}  // namespace
