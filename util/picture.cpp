// Pictures over libvips: loading (JPEG, PNG, GIF through libvips, BMP through a small reader
// of our own), scaling to an exact size, and conversion to GIF, PNG, JPEG and bitmap.
#include "util/picture.h"

#include <vips/vips8>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

using vips::VImage;

namespace {

// libvips is started once per process. Its operation cache is switched off: the cache keys
// file loads by file name, so a picture replaced on disk could be served stale, and a server
// should not keep decoded pictures around between requests. Loaders that libvips marks as
// untrusted (ImageMagick and friends) are blocked: we only ever call the JPEG, PNG and GIF
// loaders by name, and read BMP ourselves.
void ensureVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tessaro")) {
      std::string msg = vips_error_buffer();
      vips_error_clear();
      throw std::runtime_error("libvips could not be started: " + msg);
    }
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    vips_block_untrusted_set(TRUE);
  });
}

std::string baseName(const std::string& path) {
  auto p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// A decoder message for the caller: the full path (a server folder) is replaced by the file's
// last component, trailing line breaks dropped. Clears the libvips error buffer.
std::string cleanMessage(std::string msg, const std::string& path) {
  vips_error_clear();
  if (!path.empty()) {
    std::string name = baseName(path);
    for (size_t p = msg.find(path); p != std::string::npos; p = msg.find(path, p + name.size()))
      msg.replace(p, path.size(), name);
  }
  // One line per distinct message, joined with "; ".
  std::string out;
  std::vector<std::string> seen;
  size_t start = 0;
  while (start <= msg.size()) {
    size_t end = msg.find('\n', start);
    if (end == std::string::npos) end = msg.size();
    std::string line = msg.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && std::find(seen.begin(), seen.end(), line) == seen.end()) {
      if (!out.empty()) out += "; ";
      out += line;
      seen.push_back(line);
    }
    start = end + 1;
  }
  return out.empty() ? "picture could not be processed" : out;
}

[[noreturn]] void rethrow(const vips::VError& e, const std::string& path) {
  throw std::runtime_error(cleanMessage(e.what(), path));
}

enum class Format { Unknown, Jpeg, Png, Gif, Bmp };

Format sniff(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open \"" + baseName(path) + "\": " + std::strerror(errno));
  unsigned char b[8] = {};
  f.read(reinterpret_cast<char*>(b), sizeof b);
  size_t n = static_cast<size_t>(f.gcount());
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
  if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return Format::Gif;
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return Format::Bmp;
  return Format::Unknown;
}

// ---- BMP reading and writing ----

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}

// One channel of a bit-field pixel, scaled to 0..255.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit Field(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  unsigned char get(uint32_t v) const {
    if (!mask) return 0;
    return static_cast<unsigned char>(uint64_t((v & mask) >> shift) * 255u / max);
  }
};

// Reads an uncompressed BMP (1, 4, 8 bit with palette; 16, 24, 32 bit, plain or with bit
// fields; bottom-up or top-down) into a 3-band sRGB image. Alpha is ignored, as Windows does.
VImage readBmp(const std::string& path) {
  const std::string name = baseName(path);
  auto fail = [&](const std::string& why) -> VImage {
    throw std::runtime_error("bmpload: \"" + name + "\": " + why);
  };
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open \"" + name + "\": " + std::strerror(errno));
  f.seekg(0, std::ios::end);
  const uint64_t fileSize = static_cast<uint64_t>(f.tellg());
  f.seekg(0);
  unsigned char fh[18];
  if (!f.read(reinterpret_cast<char*>(fh), sizeof fh)) return fail("file is truncated");
  if (fh[0] != 'B' || fh[1] != 'M') return fail("not a BMP file");
  const uint32_t offBits = le32(fh + 10);
  const uint32_t hs = le32(fh + 14);
  if (hs != 12 && (hs < 40 || hs > 124)) return fail("unsupported header size " + std::to_string(hs));
  unsigned char h[124] = {};
  std::memcpy(h, fh + 14, 4);
  if (!f.read(reinterpret_cast<char*>(h + 4), hs - 4)) return fail("file is truncated");

  int64_t width, height;
  unsigned bpp, compression = 0, colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  if (hs == 12) {  // BITMAPCOREHEADER
    width = le16(h + 4);
    height = le16(h + 6);
    bpp = le16(h + 10);
  } else {
    width = static_cast<int32_t>(le32(h + 4));
    height = static_cast<int32_t>(le32(h + 8));
    bpp = le16(h + 14);
    compression = le32(h + 16);
    colorsUsed = le32(h + 32);
    if (hs >= 52)
      for (int i = 0; i < 3; ++i) masks[i] = le32(h + 40 + 4 * i);
    if (hs >= 56) masks[3] = le32(h + 52);
  }
  uint64_t paletteAt = 14 + uint64_t(hs);
  if (hs == 40 && (compression == 3 || compression == 6)) {  // masks follow the short header
    unsigned char m[16] = {};
    size_t n = compression == 6 ? 16 : 12;
    if (!f.read(reinterpret_cast<char*>(m), n)) return fail("file is truncated");
    for (size_t i = 0; i < n / 4; ++i) masks[i] = le32(m + 4 * i);
    paletteAt += n;
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) return fail("bad size");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return fail("unsupported bit depth " + std::to_string(bpp));
  const bool bitfields = compression == 3 || compression == 6;
  if (compression != 0 && !(bitfields && (bpp == 16 || bpp == 32)))
    return fail("unsupported compression " + std::to_string(compression));
  // Enough pixels for a very large scan, few enough that a forged header cannot ask for
  // gigabytes of memory.
  if (uint64_t(width) * uint64_t(height) > (uint64_t(1) << 28)) return fail("picture is too large");

  std::vector<unsigned char> palette;  // RGB triples
  if (bpp <= 8) {
    unsigned count = colorsUsed && colorsUsed < (1u << bpp) ? colorsUsed : (1u << bpp);
    const unsigned entry = hs == 12 ? 3 : 4;
    std::vector<unsigned char> raw(size_t(count) * entry);
    f.seekg(static_cast<std::streamoff>(paletteAt));
    if (!f.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size())))
      return fail("file is truncated");
    palette.resize(256 * 3, 0);
    for (unsigned i = 0; i < count; ++i) {
      palette[i * 3] = raw[i * entry + 2];
      palette[i * 3 + 1] = raw[i * entry + 1];
      palette[i * 3 + 2] = raw[i * entry];
    }
  }
  Field fr, fg, fb;
  if (bpp == 16 || bpp == 32) {
    if (!bitfields) {
      if (bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
      else masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
    }
    fr = Field(masks[0]);
    fg = Field(masks[1]);
    fb = Field(masks[2]);
  }

  const uint64_t stride = (uint64_t(width) * bpp + 31) / 32 * 4;
  if (uint64_t(offBits) + stride * uint64_t(height) > fileSize) return fail("file is truncated");

  const size_t outStride = size_t(width) * 3;
  const size_t outSize = outStride * size_t(height);
  auto* out = static_cast<unsigned char*>(std::malloc(outSize));
  if (!out) return fail("out of memory");
  std::vector<unsigned char> row(stride);
  f.seekg(offBits);
  for (int64_t y = 0; y < height; ++y) {
    if (!f.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(stride))) {
      std::free(out);
      return fail("file is truncated");
    }
    unsigned char* d = out + size_t(topDown ? y : height - 1 - y) * outStride;
    const unsigned char* s = row.data();
    for (int64_t x = 0; x < width; ++x, d += 3) {
      switch (bpp) {
        case 24:
          d[0] = s[x * 3 + 2], d[1] = s[x * 3 + 1], d[2] = s[x * 3];
          break;
        case 32:
        case 16: {
          uint32_t v = bpp == 32 ? le32(s + x * 4) : le16(s + x * 2);
          d[0] = fr.get(v), d[1] = fg.get(v), d[2] = fb.get(v);
          break;
        }
        default: {
          unsigned idx;
          if (bpp == 8) idx = s[x];
          else if (bpp == 4) idx = (s[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
          else idx = (s[x / 8] >> (7 - x % 8)) & 1;
          std::memcpy(d, &palette[idx * 3], 3);
        }
      }
    }
  }
  VImage img = VImage::new_from_memory_steal(out, outSize, int(width), int(height), 3, VIPS_FORMAT_UCHAR);
  return img.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// ---- conversions ----

// The picture's pixels as 8-bit sRGB, alpha kept when present.
VImage toRgba(VImage in) {
  if (vips_colourspace_issupported(in.get_image()) && in.guess_interpretation() != VIPS_INTERPRETATION_sRGB)
    in = in.colourspace(VIPS_INTERPRETATION_sRGB);
  if (in.format() != VIPS_FORMAT_UCHAR) in = in.cast(VIPS_FORMAT_UCHAR);
  int bands = in.bands();
  if (bands == 1) in = VImage::bandjoin({in, in, in});
  else if (bands == 2) in = VImage::bandjoin({in[0], in[0], in[0], in[1]});
  else if (bands > 4) in = in.extract_band(0, VImage::option()->set("n", 4));
  in = in.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Converted pictures keep only what displays them right (colour profile, orientation):
  // camera data, GPS positions and embedded previews stay out of thumbnails.
  char** fields = vips_image_get_fields(in.get_image());
  for (char** f = fields; *f; ++f) {
    std::string n = *f;
    if (n == "exif-data" || n == "xmp-data" || n == "iptc-data" || n == "ipct-data" ||
        n.compare(0, 5, "exif-") == 0)
      in.remove(*f);
  }
  g_strfreev(fields);
  return in;
}

// A bitmap: 8-bit sRGB, three bands, transparent areas flattened onto white.
VImage toBitmap(VImage in) {
  in = toRgba(std::move(in));
  if (in.bands() == 4) {
    in = in.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    if (in.format() != VIPS_FORMAT_UCHAR) in = in.cast(VIPS_FORMAT_UCHAR);
  }
  return in;
}

// Crops or extends (repeating the edge) to exactly w x h: resampling may round a size by one.
VImage exactSize(VImage in, int w, int h) {
  if (in.width() > w || in.height() > h)
    in = in.crop(0, 0, std::min(in.width(), w), std::min(in.height(), h));
  if (in.width() < w || in.height() < h)
    in = in.embed(0, 0, w, h, VImage::option()->set("extend", VIPS_EXTEND_COPY));
  return in;
}

std::string blobString(VipsBlob* blob) {
  size_t len = 0;
  const void* data = vips_blob_get(blob, &len);
  std::string s(static_cast<const char*>(data), len);
  vips_area_unref(VIPS_AREA(blob));
  return s;
}

std::string writeBmp(VImage rgb) {
  rgb = toBitmap(std::move(rgb));
  const uint32_t w = uint32_t(rgb.width()), h = uint32_t(rgb.height());
  size_t size = 0;
  auto* mem = static_cast<unsigned char*>(rgb.write_to_memory(&size));
  const uint32_t stride = (w * 3 + 3) / 4 * 4;
  const uint32_t dataSize = stride * h;
  std::string s;
  s.reserve(54 + dataSize);
  s += "BM";
  put32(s, 54 + dataSize);
  put32(s, 0);
  put32(s, 54);
  put32(s, 40);
  put32(s, w);
  put32(s, h);  // positive height: rows bottom-up
  put16(s, 1);
  put16(s, 24);
  put32(s, 0);
  put32(s, dataSize);
  put32(s, 2835);  // 72 dpi
  put32(s, 2835);
  put32(s, 0);
  put32(s, 0);
  for (uint32_t y = h; y-- > 0;) {
    const unsigned char* r = mem + size_t(y) * w * 3;
    for (uint32_t x = 0; x < w; ++x) {
      s.push_back(char(r[x * 3 + 2]));
      s.push_back(char(r[x * 3 + 1]));
      s.push_back(char(r[x * 3]));
    }
    s.append(stride - w * 3, '\0');
  }
  g_free(mem);
  return s;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open \"" + baseName(path) + "\": " + std::strerror(errno));
  f.seekg(0, std::ios::end);
  std::string s(static_cast<size_t>(f.tellg()), '\0');
  f.seekg(0);
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  if (!f) throw std::runtime_error("cannot read \"" + baseName(path) + "\"");
  return s;
}

// Round to nearest, halves to the even neighbour; false for values that are not finite or do
// not fit a 32-bit integer.
bool roundEven(long double x, int32_t& out) {
  if (!std::isfinite(x)) return false;
  long double f = std::floor(x);
  long double d = x - f;
  long double r = d > 0.5L ? f + 1 : d < 0.5L ? f : (std::fmod(f, 2.0L) == 0 ? f : f + 1);
  if (r > std::numeric_limits<int32_t>::max() || r < std::numeric_limits<int32_t>::min()) return false;
  out = static_cast<int32_t>(r);
  return true;
}

}  // namespace

// ---- TPicture ----

struct TPicture::Impl {
  Kind kind = Kind::None;
  int32_t w = 0, h = 0;
  VImage img;           // the pixels; null when only `data` holds the graphic
  std::string data;     // encoded bytes after a savePic conversion
  std::string srcPath;  // the file whose bytes are the graphic, while it is unchanged

  // The pixels, decoding `data` when the graphic is held encoded. The result may refer to
  // `data`: use it before `data` changes.
  VImage pixels() const {
    if (!img.is_null()) return img;
    return VImage::new_from_buffer(data, "");
  }
  void set(Kind k, VImage pixels, std::string encoded = {}) {
    kind = k;
    w = pixels.is_null() ? w : pixels.width();
    h = pixels.is_null() ? h : pixels.height();
    img = std::move(pixels);
    data = std::move(encoded);
    srcPath.clear();
  }
};

TPicture::TPicture() : impl(std::make_unique<Impl>()) {}
TPicture::~TPicture() = default;
TPicture::TPicture(TPicture&&) noexcept = default;
TPicture& TPicture::operator=(TPicture&&) noexcept = default;

TPicture::Kind TPicture::kind() const { return impl ? impl->kind : Kind::None; }
int32_t TPicture::width() const { return impl && impl->kind != Kind::None ? impl->w : 0; }
int32_t TPicture::height() const { return impl && impl->kind != Kind::None ? impl->h : 0; }

void TPicture::loadFromFile(const std::string& path, int32_t hintW, int32_t hintH, bool hintProp,
                            int32_t hintMode) {
  ensureVips();
  if (!impl) impl = std::make_unique<Impl>();
  *impl = Impl();
  Format fmt = sniff(path);
  if (fmt == Format::Unknown) throw std::runtime_error("\"" + baseName(path) + "\" is not a known picture format");
  try {
    VImage img;
    Kind kind = Kind::Bitmap;
    auto seq = [] { return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL); };
    switch (fmt) {
      case Format::Jpeg:
        img = VImage::jpegload(path.c_str(), seq());
        kind = Kind::Jpeg;
        break;
      case Format::Png:
        img = VImage::pngload(path.c_str(), seq());
        kind = Kind::Png;
        break;
      case Format::Gif:
        img = VImage::gifload(path.c_str(), seq());
        kind = Kind::Gif;
        break;
      default:
        img = readBmp(path);
        kind = Kind::Bitmap;
    }
    int32_t w = hintW, h = hintH;
    if ((hintW > 0 || hintH > 0) && fmt != Format::Bmp &&
        scaledSize(img.width(), img.height(), w, h, hintProp, hintMode)) {
      // Decode straight to the final size: a JPEG is shrunk while it is decoded.
      img = VImage();
      VImage t = VImage::thumbnail(path.c_str(), w,
                                   VImage::option()
                                       ->set("height", h)
                                       ->set("size", VIPS_SIZE_FORCE)
                                       ->set("no_rotate", true));
      impl->set(Kind::Bitmap, exactSize(toBitmap(t), w, h).copy_memory());
      return;
    }
    impl->set(kind, img);
    impl->srcPath = path;
  } catch (const vips::VError& e) {
    *impl = Impl();
    rethrow(e, path);
  }
}

std::string TPicture::encode() const {
  if (!impl || impl->kind == Kind::None) return {};
  if (!impl->srcPath.empty()) return readWholeFile(impl->srcPath);
  if (!impl->data.empty()) return impl->data;
  try {
    switch (impl->kind) {
      case Kind::Jpeg:
        return blobString(toBitmap(impl->img).jpegsave_buffer(VImage::option()->set("Q", 100)));
      case Kind::Png:
        return blobString(toRgba(impl->img).pngsave_buffer());
      case Kind::Gif:
        return blobString(toRgba(impl->img).gifsave_buffer());
      default:
        return writeBmp(impl->img);
    }
  } catch (const vips::VError& e) {
    rethrow(e, impl->srcPath);
  }
}

bool scaledSize(int32_t W, int32_t H, int32_t& w, int32_t& h, bool proportional, int32_t mode) {
  int32_t rw = w, rh = h;
  w = W;
  h = H;
  if (rw <= 0 && rh <= 0) rw = W, rh = H;
  if (!proportional) {
    if (rw <= 0) rw = W;
    if (rh <= 0) rh = H;
  }
  if (rw == W && rh == H) return false;
  if (mode < 0 && !((rw > 0 && rw < W) || (rh > 0 && rh < H))) return false;
  if (mode > 0 && !(rw > W || rh > H)) return false;
  // Ratios in extended precision; a division by zero (a picture of width or height 0)
  // leaves the picture as it is.
  using LD = long double;
  if (rw > 0 && rh > 0 && proportional) {
    if (H == 0) return false;
    if (LD(rw) / rh < LD(W) / H) {
      if (W == 0 || !roundEven(LD(H) / W * rw, rh)) return false;
    } else if (!roundEven(LD(W) / H * rh, rw)) {
      return false;
    }
  }
  if (rw <= 0 && (H == 0 || !roundEven(LD(W) / H * rh, rw))) return false;
  if (rh <= 0 && (W == 0 || !roundEven(LD(H) / W * rw, rh))) return false;
  // A very flat or narrow picture must not round to an empty bitmap.
  if (rw < 1) rw = 1;
  if (rh < 1) rh = 1;
  if (rw == W && rh == H) return false;
  w = rw;
  h = rh;
  return true;
}

void scalePic(TPicture& pic, int32_t w, int32_t h, bool proportional, int32_t mode) {
  if (pic.kind() == TPicture::Kind::None) return;
  auto& p = *pic.impl;
  if (!scaledSize(p.w, p.h, w, h, proportional, mode)) return;
  ensureVips();
  try {
    VImage src = toBitmap(p.pixels());
    VImage out = src.resize(double(w) / src.width(),
                            VImage::option()->set("vscale", double(h) / src.height()));
    p.set(TPicture::Kind::Bitmap, exactSize(out, w, h).copy_memory());
  } catch (const vips::VError& e) {
    rethrow(e, p.srcPath);
  }
}

bool savePicBmp(TPicture& pic) {
  auto k = pic.kind();
  if (k == TPicture::Kind::None || k == TPicture::Kind::Bitmap) return true;
  ensureVips();
  auto& p = *pic.impl;
  try {
    p.set(TPicture::Kind::Bitmap, toBitmap(p.pixels()).copy_memory());
  } catch (const vips::VError& e) {
    rethrow(e, p.srcPath);
  }
  return true;
}

namespace {

// Encodes the picture's graphic as `kind`: bitmaps (and, where allowed, `keep`) as they are,
// every other kind through a bitmap first.
bool convertTo(TPicture& pic, TPicture::Kind kind, TPicture::Kind keep) {
  using K = TPicture::Kind;
  const K k = pic.kind();
  if (k == K::None) return false;
  if (k == kind) return true;
  ensureVips();
  auto& p = *pic.impl;
  try {
    VImage src = k == keep ? toRgba(p.pixels()) : toBitmap(p.pixels());
    std::string bytes;
    if (kind == K::Gif) bytes = blobString(src.gifsave_buffer());
    else if (kind == K::Png) bytes = blobString(src.pngsave_buffer());
    else bytes = blobString(src.jpegsave_buffer(VImage::option()->set("Q", 100)));
    p.set(kind, VImage(), std::move(bytes));  // keeps the size
  } catch (const vips::VError& e) {
    rethrow(e, p.srcPath);
  }
  return true;
}

}  // namespace

bool savePicGif(TPicture& pic) {
  // A GIF source is re-encoded through a bitmap too, so only its first frame remains.
  if (pic.kind() == TPicture::Kind::Gif) savePicBmp(pic);
  return convertTo(pic, TPicture::Kind::Gif, TPicture::Kind::Png);
}

bool savePicPng(TPicture& pic) { return convertTo(pic, TPicture::Kind::Png, TPicture::Kind::Png); }

bool savePicJpg(TPicture& pic) { return convertTo(pic, TPicture::Kind::Jpeg, TPicture::Kind::Bitmap); }
