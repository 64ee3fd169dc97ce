// Pictures: the size rule, real GIF/PNG/JPEG/BMP files through load, scale, convert and
// encode, and the bytes decoded again.
#include "util/picture.h"

#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using vips::VImage;
using Kind = TPicture::Kind;

namespace {

class PictureTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because libvips must be initialised before any
  // VImage is built.
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("util_picture_test"), 0); }
  // The tests concatenate path() directly with bare file names, and write returns a path that
  // loadFromFile accepts as it is.
  TempHome home;

  // A colour pattern: red grows to the right, green downwards, blue fixed.
  static VImage pattern(int w, int h) {
    // xyz gives a two-band image whose bands hold each pixel's x and y coordinates.
    VImage xy = VImage::xyz(w, h);
    // The max guards a one-pixel side against division by zero. For w = 400 the factor is 255/399,
    // so column 399 reaches 255.
    VImage r = xy[0] * (255.0 / std::max(1, w - 1));
    VImage g = xy[1] * (255.0 / std::max(1, h - 1));
    VImage b = VImage::black(w, h) + 128;
    // The cast to 8-bit and the sRGB tag make every saver treat the result as plain 8-bit colour.
    return VImage::bandjoin({r, g, b}).cast(VIPS_FORMAT_UCHAR).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  }
  // Copies the encoded bytes into a string, then drops the blob's reference, so the caller owns
  // only the string.
  static std::string blob(VipsBlob* b) {
    size_t n = 0;
    const void* d = vips_blob_get(b, &n);
    std::string s(static_cast<const char*>(d), n);
    vips_area_unref(VIPS_AREA(b));
    return s;
  }
  std::string writeJpeg(const std::string& name, int w, int h) {
    return home.write(name, blob(pattern(w, h).jpegsave_buffer(VImage::option()->set("Q", 85))));
  }
  std::string writePng(const std::string& name, int w, int h) {
    return home.write(name, blob(pattern(w, h).pngsave_buffer()));
  }
  std::string writeGif(const std::string& name, int w, int h) {
    return home.write(name, blob(pattern(w, h).gifsave_buffer()));
  }
  // A BMP written byte by byte: 8 (palette), 24 or 32 bits, bottom-up or top-down.
  std::string writeBmp(const std::string& name, int w, int h, int bpp, bool topDown,
                       const std::function<std::array<uint8_t, 3>(int, int)>& px) {
    // BMP header fields are little-endian, so the lowest byte is pushed first.
    auto put32 = [](std::string& s, uint32_t v) {
      for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [](std::string& s, uint16_t v) {
      s.push_back(char(v & 0xFF));
      s.push_back(char(v >> 8));
    };
    std::vector<std::array<uint8_t, 3>> pal;
    // The palette holds each distinct colour in first-seen order. A pixel stores its palette
    // position in one byte, so an 8-bit pattern may use at most 256 colours.
    if (bpp == 8)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (std::find(pal.begin(), pal.end(), px(x, y)) == pal.end()) pal.push_back(px(x, y));
    // Each row is padded to a multiple of 4 bytes. For w = 5 at 24 bits this gives (120 + 31) / 32
    // * 4 = 16 bytes, so 15 bytes of pixels and 1 of padding.
    const uint32_t stride = (uint32_t(w) * bpp + 31) / 32 * 4;
    // Pixel data starts after the 14-byte file header and the 40-byte info header, plus 4 bytes
    // for each palette entry.
    const uint32_t off = 54 + uint32_t(pal.size()) * 4;
    std::string s = "BM";
    // These are the file size, the reserved word and the offset of the pixel data.
    put32(s, off + stride * h);
    put32(s, 0);
    put32(s, off);
    // These are the info header size, then width and height. A negative height marks rows stored
    // top-down.
    put32(s, 40);
    put32(s, uint32_t(w));
    put32(s, uint32_t(topDown ? -h : h));
    // These are one plane, the bit depth, no compression and the image size. 2835 pixels per metre
    // is about 72 dpi.
    put16(s, 1);
    put16(s, uint16_t(bpp));
    put32(s, 0);
    put32(s, stride * h);
    put32(s, 2835);
    put32(s, 2835);
    // The count of used colours equals the palette size, and no colour is marked as important.
    put32(s, uint32_t(pal.size()));
    put32(s, 0);
    // Palette entries are stored blue, green, red, then a zero byte.
    for (auto& c : pal) s += {char(c[2]), char(c[1]), char(c[0]), 0};
    for (int r = 0; r < h; ++r) {
      // A bottom-up file stores the last picture row first.
      int y = topDown ? r : h - 1 - r;
      std::string row;
      for (int x = 0; x < w; ++x) {
        auto c = px(x, y);
        if (bpp == 8) row.push_back(char(std::find(pal.begin(), pal.end(), c) - pal.begin()));
        else row += {char(c[2]), char(c[1]), char(c[0])};
        // At 32 bits every pixel gets a fourth zero byte after its blue, green and red.
        if (bpp == 32) row.push_back(char(0));
      }
      // Pads the row with zeros to the stride computed above.
      row.resize(stride, '\0');
      s += row;
    }
    return home.write(name, s);
  }
  static VImage decode(const std::string& bytes) {
    // copy_memory renders the whole image now, so decode errors show here and the result does not
    // depend on the buffer afterwards.
    return VImage::new_from_buffer(bytes, "").copy_memory();
  }
  // libvips records the name of the loader it used under "vips-loader", for example
  // "pngload_buffer".
  static std::string loader(const VImage& img) { return img.get_string("vips-loader"); }
};

// Returns one value for each band of the pixel.
std::vector<double> at(const VImage& img, int x, int y) { return img.getpoint(x, y); }

// ---- the size rule ----

struct SizeCase {
  // W and H are the picture's size. w and h are the request, which scaledSize overwrites in place.
  int32_t W, H, w, h;
  bool prop;
  // In the table, -1 means only shrink, 0 means always and 1 means only enlarge.
  int32_t mode;
  bool changed;
  int32_t rw, rh;
};

TEST(PictureSize, Table) {
  // With the largest int32, the proportional height 2 * big cannot be represented, which is why
  // that case is expected to stay unchanged.
  const int32_t big = 2147483647;
  const SizeCase cases[] = {
      {400, 200, 100, 100, true, 0, true, 100, 50},     // box, wide picture
      {400, 200, 100, 100, false, 0, true, 100, 100},   // stretched
      {200, 400, 100, 100, true, 0, true, 50, 100},     // box, tall picture
      {400, 200, 100, 0, true, 0, true, 100, 50},       // width only
      {400, 200, 0, 50, true, 0, true, 100, 50},        // height only
      {400, 200, 100, 0, false, 0, true, 100, 200},     // width only, not proportional
      {50, 40, 100, 100, true, -1, false, 50, 40},      // only shrink: stays
      {50, 40, 100, 100, true, 0, true, 100, 80},       // always: enlarged into the box
      {50, 40, 100, 100, true, 1, true, 100, 80},       // only enlarge
      {500, 400, 100, 100, true, 1, false, 500, 400},   // only enlarge: stays
      {500, 400, 100, 100, true, -1, true, 100, 80},    // only shrink
      {3, 2, 5, 0, true, 0, true, 5, 3},                // round(3.33) = 3
      {400, 200, 101, 0, true, 0, true, 101, 50},       // 50.5 rounds to even 50
      {400, 200, 103, 0, true, 0, true, 103, 52},       // 51.5 rounds to even 52
      {400, 200, 0, 0, true, 0, false, 400, 200},       // nothing requested
      {400, 200, 400, 200, true, 0, false, 400, 200},   // same size
      {100, 50, 100, 100, true, 0, false, 100, 50},     // already fits the box exactly
      {0, 0, 100, 0, true, 0, false, 0, 0},             // no picture: division by zero
      {0, 0, 100, 100, true, 0, false, 0, 0},
      {1000, 1, 100, 0, true, 0, true, 100, 1},         // would round to 0 rows: 1 row
      {1, 2, big, 0, true, 0, false, 1, 2},             // height overflows: unchanged
      // The mode is tested on the request, before the box is fitted: an enlarge-only request
      // with one side above the picture may still give a smaller picture.
      {500, 400, 600, 100, true, 1, true, 125, 100},
  };
  for (const auto& c : cases) {
    int32_t w = c.w, h = c.h;
    // When nothing changes, w and h come back as the picture's own size rather than the request:
    // 50x40 under an only-shrink 100x100 yields 50x40.
    bool changed = scaledSize(c.W, c.H, w, h, c.prop, c.mode);
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " to " << c.w << "x" << c.h << " prop=" << c.prop
                                    << " mode=" << c.mode);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(w, c.rw);
    EXPECT_EQ(h, c.rh);
  }
}

// ---- real files ----

struct FormatCase {
  const char* name;
  const char* ext;
  // Converts the picture in place to the target format and reports whether that worked.
  bool (*save)(TPicture&);
  // An empty string marks bitmap output, which the test checks by its header bytes and by loading
  // it again.
  const char* loader;  // libvips loader of the encoded result
};

TEST_F(PictureTest, EachFormatScalesConvertsAndDecodesAgain) {
  const FormatCase cases[] = {
      {"gif", "gif", savePicGif, "gifload_buffer"},
      {"png", "png", savePicPng, "pngload_buffer"},
      {"jpg", "jpg", savePicJpg, "jpegload_buffer"},
      {"bmp as jpeg", "bmp", savePicJpg, "jpegload_buffer"},
      {"bmp as bitmap", "bmp", savePicBmp, ""},
  };
  // uint8_t(x) wraps at 256, so red rises twice across 400 columns. Scaled column 97 maps near
  // source column 390, which is about 134, still well above column 2.
  auto bmpPx = [](int x, int y) { return std::array<uint8_t, 3>{uint8_t(x), uint8_t(y), 128}; };
  for (const auto& c : cases) {
    // Each format is loaded twice: once at full size, and once with a size hint that lets the
    // loader decode at a smaller size.
    for (bool hint : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (hint ? " with size hint" : ""));
      std::string ext = c.ext, path = "pic." + ext;
      if (ext == "gif") writeGif(path, 400, 200);
      else if (ext == "png") writePng(path, 400, 200);
      else if (ext == "jpg") writeJpeg(path, 400, 200);
      else writeBmp(path, 400, 200, 24, false, bmpPx);
      TPicture p;
      if (hint) p.loadFromFile(home.path() + path, 100, 100, true, 0);
      else p.loadFromFile(home.path() + path);
      // After a hinted load the size may already be reduced, so only the plain load is checked for
      // 400x200.
      if (!hint) {
        EXPECT_EQ(p.width(), 400);
        EXPECT_EQ(p.height(), 200);
      }
      // A 400x200 picture fitted into a 100x100 box proportionally gives 100x50.
      scalePic(p, 100, 100, true, 0);
      // After scaling the kind is expected to be Bitmap, whatever the source format was.
      EXPECT_EQ(p.kind(), Kind::Bitmap);
      ASSERT_EQ(p.width(), 100);
      ASSERT_EQ(p.height(), 50);
      ASSERT_TRUE(c.save(p));
      std::string bytes = p.encode();
      if (std::string(c.loader).empty()) {
        // A bitmap encodes as a 24-bit BMP, which our own loader reads back.
        ASSERT_EQ(bytes.substr(0, 2), "BM");
        // Byte 28 is the bits-per-pixel field: 14 bytes of file header, then 14 bytes of info
        // header before the field.
        EXPECT_EQ(bytes[28], 24);
        TPicture q;
        q.loadFromFile(home.write("back.bmp", bytes));
        EXPECT_EQ(q.kind(), Kind::Bitmap);
        EXPECT_EQ(q.width(), 100);
        EXPECT_EQ(q.height(), 50);
        continue;
      }
      VImage d = decode(bytes);
      EXPECT_EQ(loader(d), c.loader);
      EXPECT_EQ(d.width(), 100);
      EXPECT_EQ(d.height(), 50);
      EXPECT_EQ(p.width(), 100);
      EXPECT_EQ(p.height(), 50);
      // The picture is not mirrored or turned: the red channel still grows to the right.
      std::vector<double> left = at(d, 2, 25), right = at(d, 97, 25);
      // The margin of 60 leaves room for lossy JPEG while still catching a mirrored picture.
      EXPECT_LT(left[0] + 60, right[0]);
    }
  }
}

TEST_F(PictureTest, ShrinkOnLoadGivesTheSameSizesAsAFullDecode) {
  struct Src {
    const char* path;
    int W, H;
  };
  // Odd sizes such as 301x7 make rounding matter, and shrink-on-load factors do not divide them
  // evenly.
  const Src srcs[] = {{"a.jpg", 1234, 567}, {"b.png", 301, 7}, {"c.gif", 7, 301}, {"d.bmp", 33, 21}};
  writeJpeg("a.jpg", 1234, 567);
  writePng("b.png", 301, 7);
  writeGif("c.gif", 7, 301);
  // Only sizes are compared here, so a single colour is enough.
  writeBmp("d.bmp", 33, 21, 24, true, [](int x, int y) { return std::array<uint8_t, 3>{9, 9, 9}; });
  struct Req {
    int w, h;
    bool prop;
    int mode;
  };
  // The requests cover a box, width only, height only under only-shrink, an only-enlarge box
  // larger than every source, a stretch, and a tiny box.
  const Req reqs[] = {{100, 100, true, 0}, {33, 0, true, 0}, {0, 5, true, -1}, {1000, 999, true, 1},
                      {50, 51, false, 0},  {101, 0, false, 0}, {3, 3, true, 0}};
  for (const auto& s : srcs) {
    for (const auto& r : reqs) {
      SCOPED_TRACE(testing::Message() << s.path << " to " << r.w << "x" << r.h << " prop=" << r.prop
                                      << " mode=" << r.mode);
      int32_t ew = r.w, eh = r.h;
      // The return value is ignored, because unchanged requests leave ew and eh at the source
      // size, which is the size expected in that case.
      scaledSize(s.W, s.H, ew, eh, r.prop, r.mode);
      // A hinted load and a plain load must end at exactly the same size, so shrink-on-load may
      // not add an off-by-one error.
      for (bool hint : {false, true}) {
        TPicture p;
        if (hint) p.loadFromFile(home.path() + s.path, r.w, r.h, r.prop, r.mode);
        else p.loadFromFile(home.path() + s.path);
        scalePic(p, r.w, r.h, r.prop, r.mode);
        EXPECT_EQ(p.width(), ew);
        EXPECT_EQ(p.height(), eh);
        ASSERT_TRUE(savePicPng(p));
        // Decoding checks the encoded bytes as well as the size the picture reports.
        VImage d = decode(p.encode());
        EXPECT_EQ(d.width(), ew);
        EXPECT_EQ(d.height(), eh);
      }
    }
  }
}

TEST_F(PictureTest, LargeJpegThumbnailHasTheExactComputedSize) {
  writeJpeg("big.jpg", 6000, 4000);
  struct Req {
    int w, h;
    bool prop;
    int rw, rh;
  };
  // From 6000x4000: 100 wide gives 66.67 rows, rounded to 67. 77 rows gives 115.5 columns, rounded
  // to even 116. 7 wide gives 4.67, rounded to 5.
  const Req reqs[] = {{100, 100, true, 100, 67}, {100, 100, false, 100, 100}, {0, 77, true, 116, 77},
                      {7, 0, true, 7, 5}};
  for (const auto& r : reqs) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
    TPicture p;
    p.loadFromFile(home.path() + "big.jpg", r.w, r.h, r.prop, 0);
    EXPECT_EQ(p.kind(), Kind::Bitmap);  // already scaled while decoding
    // Even after a hinted decode, scaling must still reach the exact computed size.
    scalePic(p, r.w, r.h, r.prop, 0);
    ASSERT_TRUE(savePicJpg(p));
    VImage d = decode(p.encode());
    EXPECT_EQ(d.width(), r.rw);
    EXPECT_EQ(d.height(), r.rh);
    // Three bands means no alpha band and no grey-only output.
    EXPECT_EQ(d.bands(), 3);
  }
}

TEST_F(PictureTest, TransparentPngBecomesWhite) {
  // Left half fully transparent (black underneath), right half opaque blue.
  VImage rgb = VImage::black(40, 20).new_from_image({0, 0, 255});
  // Alpha is 255 from column 20 on and 0 in the left half.
  VImage alpha = (VImage::xyz(40, 20)[0] >= 20).ifthenelse(255, 0).cast(VIPS_FORMAT_UCHAR);
  VImage rgba = rgb.bandjoin(alpha).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  std::string path = home.write("t.png", blob(rgba.pngsave_buffer()));

  TPicture p;
  p.loadFromFile(path);
  // Loading without changes keeps the source kind.
  EXPECT_EQ(p.kind(), Kind::Png);
  // Converting to a bitmap is expected to flatten transparency onto white.
  ASSERT_TRUE(savePicBmp(p));
  EXPECT_EQ(p.kind(), Kind::Bitmap);
  ASSERT_TRUE(savePicPng(p));
  VImage d = decode(p.encode());
  EXPECT_EQ(d.bands(), 3);
  // Column 2 lies in the transparent half and must be white, not the black underneath. Column 35
  // is opaque and stays blue.
  EXPECT_EQ(at(d, 2, 10), (std::vector<double>{255, 255, 255}));
  EXPECT_EQ(at(d, 35, 10), (std::vector<double>{0, 0, 255}));

  // Scaling also gives a bitmap without alpha on white.
  TPicture q;
  // 40x20 at width 20 gives 20x10. Column 1 must still be white after scaling, with no dark fringe
  // from the transparent pixels.
  q.loadFromFile(path, 20, 0, true, 0);
  scalePic(q, 20, 0, true, 0);
  ASSERT_TRUE(savePicPng(q));
  VImage e = decode(q.encode());
  EXPECT_EQ(e.bands(), 3);
  EXPECT_EQ(e.width(), 20);
  EXPECT_EQ(at(e, 1, 5), (std::vector<double>{255, 255, 255}));
}

TEST_F(PictureTest, OtherColourModelsBecomeRgbBitmaps) {
  // Sets only the interpretation tag, which makes the savers treat the same pixels as another
  // colour model.
  auto tag = [](VImage i, VipsInterpretation t) { return i.copy(VImage::option()->set("interpretation", t)); };
  VImage grey = VImage::black(16, 8) + 200;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<double> expect;
  };
  const Case cases[] = {
      {"grey jpeg", blob(tag(grey.cast(VIPS_FORMAT_UCHAR), VIPS_INTERPRETATION_B_W).jpegsave_buffer()),
       {200, 200, 200}},
      {"transparent grey png",
       blob(tag(VImage::bandjoin({grey, VImage::black(16, 8)}).cast(VIPS_FORMAT_UCHAR), VIPS_INTERPRETATION_B_W)
                .pngsave_buffer()),
       {255, 255, 255}},
      {"16-bit png",
       blob(tag((VImage::black(16, 8) + std::vector<double>{65535, 0, 32896}).cast(VIPS_FORMAT_USHORT),
                VIPS_INTERPRETATION_RGB16)
                .pngsave_buffer()),
       {255, 0, 128}},
      {"palette png",
       blob(pattern(16, 8).new_from_image({10, 100, 250}).cast(VIPS_FORMAT_UCHAR).pngsave_buffer(
           VImage::option()->set("palette", true))),
       {10, 100, 250}},
      {"cmyk jpeg without ink",
       blob(tag(VImage::black(16, 8, VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_UCHAR),
                VIPS_INTERPRETATION_CMYK)
                .jpegsave_buffer()),
       {255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = home.write("colour.pic", c.bytes);
    // Both paths must give a 3-band RGB bitmap: an explicit bitmap conversion, and scaling 16x8
    // down to 8x4.
    for (bool scale : {false, true}) {
      TPicture p;
      p.loadFromFile(path);
      if (scale) scalePic(p, 8, 0, true, 0);
      else ASSERT_TRUE(savePicBmp(p));
      EXPECT_EQ(p.kind(), Kind::Bitmap);
      ASSERT_TRUE(savePicPng(p));
      VImage d = decode(p.encode());
      ASSERT_EQ(d.bands(), 3);
      EXPECT_EQ(d.width(), scale ? 8 : 16);
      std::vector<double> v = at(d, 2, 2);
      // The tolerance of 12 allows for lossy JPEG and for colour conversion.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.expect[i], 12) << "band " << i;
    }
  }
}

TEST_F(PictureTest, UnchangedPicturesKeepTheirFileBytes) {
  std::string jpg = writeJpeg("small.jpg", 50, 40);
  std::string png = writePng("small.png", 100, 50);
  std::string jpgBytes = home.read("small.jpg"), pngBytes = home.read("small.png");
  {
    // Only-shrink request for a smaller picture: nothing is re-encoded.
    TPicture p;
    // A 50x40 picture under an only-shrink 100x100 request is left alone, so the kind stays Jpeg
    // and saving as JPEG keeps the file bytes.
    p.loadFromFile(jpg, 100, 100, true, -1);
    scalePic(p, 100, 100, true, -1);
    EXPECT_EQ(p.kind(), Kind::Jpeg);
    ASSERT_TRUE(savePicJpg(p));
    EXPECT_EQ(p.encode(), jpgBytes);
  }
  {
    // A picture that already fits the box keeps its size and its bytes.
    TPicture p;
    // A 100x50 picture under a 100x100 box is already at the fitted size, so even mode 0 changes
    // nothing.
    p.loadFromFile(png, 100, 100, true, 0);
    scalePic(p, 100, 100, true, 0);
    ASSERT_TRUE(savePicPng(p));
    EXPECT_EQ(p.encode(), pngBytes);
  }
  {
    // A scaled JPEG is a new JPEG.
    TPicture p;
    p.loadFromFile(jpg);
    // 50x40 at width 25 gives 25x20. The pixels change, so the bytes must be new.
    scalePic(p, 25, 0, true, 0);
    ASSERT_TRUE(savePicJpg(p));
    std::string out = p.encode();
    EXPECT_NE(out, jpgBytes);
    EXPECT_EQ(decode(out).width(), 25);
  }
}

TEST_F(PictureTest, ThumbnailsKeepOrientationButNotCameraData) {
  VImage src = pattern(800, 600);
  // EXIF orientation 6 plus a 5000-byte description and a 3000-byte XMP block, to check which
  // metadata survives.
  src.set("orientation", 6);
  src.set("exif-ifd0-ImageDescription", std::string(5000, 'a').c_str());
  std::string xmp(3000, 'b');
  vips_image_set_blob_copy(src.get_image(), "xmp-data", xmp.data(), xmp.size());
  std::string path = home.write("camera.jpg", blob(src.jpegsave_buffer()));
  for (bool hint : {false, true}) {
    SCOPED_TRACE(hint);
    TPicture p;
    if (hint) p.loadFromFile(path, 100, 100, true, 0);
    else p.loadFromFile(path);
    scalePic(p, 100, 100, true, 0);
    ASSERT_TRUE(savePicJpg(p));
    std::string bytes = p.encode();
    VImage d = decode(bytes);
    // Sizes follow the stored pixels; the browser turns the picture by its orientation.
    EXPECT_EQ(d.width(), 100);
    // 800x600 fitted into 100x100 gives 100x75, following the stored pixels and not the rotated
    // view.
    EXPECT_EQ(d.height(), 75);
    // get_typeof returns 0 for a missing field, so this asserts that orientation was written.
    ASSERT_NE(vips_image_get_typeof(d.get_image(), "orientation"), 0u);
    EXPECT_EQ(d.get_int("orientation"), 6);
    EXPECT_EQ(vips_image_get_typeof(d.get_image(), "xmp-data"), 0u);
    // Searching the raw bytes for a run of 'a' shows the description was not copied in any form.
    EXPECT_EQ(bytes.find(std::string(100, 'a')), std::string::npos);
  }
}

TEST_F(PictureTest, GifKeepsOnlyItsFirstFrame) {
  // Two frames of 30x20: red, then green.
  VImage red = VImage::black(30, 20).new_from_image({255, 0, 0});
  VImage green = VImage::black(30, 20).new_from_image({0, 255, 0});
  VImage both = red.join(green, VIPS_DIRECTION_VERTICAL).cast(VIPS_FORMAT_UCHAR).copy(
      VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // page-height 20 splits the 40 rows into two frames, which the check loading every page with n =
  // -1 confirms.
  both.set("page-height", 20);
  std::string path = home.write("anim.gif", blob(both.gifsave_buffer()));
  ASSERT_EQ(VImage::new_from_file(path.c_str(), VImage::option()->set("n", -1)).height(), 40);

  TPicture p;
  p.loadFromFile(path);
  EXPECT_EQ(p.kind(), Kind::Gif);
  // Only the first frame's 20 rows are reported.
  EXPECT_EQ(p.height(), 20);
  ASSERT_TRUE(savePicGif(p));  // re-encoded through a bitmap even without scaling
  std::string bytes = p.encode();
  // Decoding every page with n = -1 means a second frame would show up as extra height.
  VImage d = VImage::new_from_buffer(bytes, "", VImage::option()->set("n", -1)).copy_memory();
  EXPECT_EQ(d.height(), 20);
  std::vector<double> px = at(d, 15, 10);
  EXPECT_GT(px[0], 200);
  EXPECT_LT(px[1], 50);

  // Decoded straight to a smaller size: still the first frame only.
  TPicture q;
  // 30x20 at width 15 gives 15x10.
  q.loadFromFile(path, 15, 0, true, 0);
  scalePic(q, 15, 0, true, 0);
  ASSERT_TRUE(savePicGif(q));
  VImage e = VImage::new_from_buffer(q.encode(), "", VImage::option()->set("n", -1)).copy_memory();
  EXPECT_EQ(e.width(), 15);
  EXPECT_EQ(e.height(), 10);
  EXPECT_GT(at(e, 7, 5)[0], 200);
}

TEST_F(PictureTest, BmpVariantsAreRead) {
  // 5 x 3 (odd width: padded rows) with a distinct colour in each corner.
  auto px = [](int x, int y) -> std::array<uint8_t, 3> {
    // A distinct colour in each corner shows any flip of rows or columns, or any swap of colour
    // channels.
    if (x == 0 && y == 0) return {255, 0, 0};
    if (x == 4 && y == 0) return {0, 255, 0};
    if (x == 0 && y == 2) return {0, 0, 255};
    if (x == 4 && y == 2) return {255, 255, 0};
    return {10, 20, 30};
  };
  struct V {
    int bpp;
    bool topDown;
  };
  // These are all six combinations of depth and row order.
  for (V v : {V{24, false}, V{24, true}, V{32, false}, V{32, true}, V{8, false}, V{8, true}}) {
    SCOPED_TRACE(testing::Message() << v.bpp << (v.topDown ? " top-down" : " bottom-up"));
    TPicture p;
    p.loadFromFile(writeBmp("v.bmp", 5, 3, v.bpp, v.topDown, px));
    EXPECT_EQ(p.kind(), Kind::Bitmap);
    ASSERT_EQ(p.width(), 5);
    ASSERT_EQ(p.height(), 3);
    ASSERT_TRUE(savePicPng(p));  // lossless, so every pixel can be compared
    VImage d = decode(p.encode());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        auto c = px(x, y);
        EXPECT_EQ(at(d, x, y), (std::vector<double>{double(c[0]), double(c[1]), double(c[2])})) << x << "," << y;
      }
  }
}

TEST_F(PictureTest, UndecodableFilesThrowWithoutTheirFolder) {
  std::string text = home.write("notes.jpg", "just some text, not a picture");
  // A file that begins like a JPEG but is followed only by filler bytes.
  std::string badJpeg = home.write("bad.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'x'));
  // Shorter than the 54 header bytes a BMP needs.
  std::string shortBmp = home.write("short.bmp", std::string("BM") + std::string(30, '\0'));
  std::string cutBmp = writeBmp("cut.bmp", 64, 64, 24, false, [](int, int) { return std::array<uint8_t, 3>{}; });
  std::string bytes = home.read("cut.bmp");
  // The headers stay whole, but half of the pixel data is cut off.
  home.write("cut.bmp", bytes.substr(0, bytes.size() / 2));
  for (const std::string& path : {text, badJpeg, shortBmp, cutBmp, home.path() + "missing.png"}) {
    SCOPED_TRACE(path);
    TPicture p;
    try {
      p.loadFromFile(path, 100, 100, true, 0);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // The decoder's text, naming the file but not the server's folder.
      std::string msg = e.what();
      // The file's base name is the part after the last '/'.
      bool namesFile = msg.find(path.substr(path.rfind('/') + 1)) != std::string::npos;
      // JPEG decoder messages may not name the file, so a mention of JPEG is accepted instead.
      bool jpegDecoder = msg.find("JPEG") != std::string::npos;
      EXPECT_TRUE(namesFile || jpegDecoder) << msg;
      // The full folder path must never appear in the message.
      EXPECT_EQ(msg.find(home.path()), std::string::npos) << msg;
    }
    // A failed load leaves the picture empty.
    EXPECT_EQ(p.kind(), Kind::None);
  }
}

TEST_F(PictureTest, EmptyPicture) {
  TPicture p;
  EXPECT_EQ(p.kind(), Kind::None);
  // Scaling an empty picture changes nothing.
  scalePic(p, 100, 100, false, 0);
  EXPECT_EQ(p.kind(), Kind::None);
  EXPECT_EQ(p.width(), 0);
  EXPECT_FALSE(savePicGif(p));
  EXPECT_FALSE(savePicPng(p));
  EXPECT_FALSE(savePicJpg(p));
  // The bitmap conversion succeeds on an empty picture but leaves it empty, and it encodes to an
  // empty string.
  EXPECT_TRUE(savePicBmp(p));
  EXPECT_EQ(p.kind(), Kind::None);
  EXPECT_EQ(p.encode(), "");
}

TEST_F(PictureTest, SeveralThreadsScaleAtOnce) {
  std::string jpg = writeJpeg("t.jpg", 640, 480);
  std::string png = writePng("t.png", 480, 640);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and only after all five rounds succeed. A failure
  // returns early, since ASSERT cannot be used inside these threads.
  std::vector<int> ok(6, 0);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 5; ++n) {
        TPicture p;
        // Odd threads use the PNG and even threads use the JPEG.
        const std::string& f = i % 2 ? png : jpg;
        p.loadFromFile(f, 100, 100, true, 0);
        scalePic(p, 100, 100, true, 0);
        if (!(i % 2 ? savePicPng(p) : savePicJpg(p))) return;
        VImage d = VImage::new_from_buffer(p.encode(), "");
        // 640x480 fitted into 100x100 gives 100x75, and 480x640 gives 75x100.
        if (d.width() != (i % 2 ? 75 : 100) || d.height() != (i % 2 ? 100 : 75)) return;
      }
      ok[i] = 1;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(6, 1));
}

}  // namespace
