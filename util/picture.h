#pragma once
// Pictures: load, scale into a box, convert between GIF, PNG, JPEG and bitmap (libvips).
#include <cstdint>
#include <memory>
#include <string>

// A picture holder: one graphic of a kind, or none.
class TPicture {
 public:
  enum class Kind { None, Bitmap, Jpeg, Png, Gif, Icon, Other };
  TPicture();
  ~TPicture();
  TPicture(TPicture&&) noexcept;
  TPicture& operator=(TPicture&&) noexcept;

  // Loads a file (kind from its content). Throws std::runtime_error with the decoder's
  // text when the file cannot be decoded. With a box hint (> 0) a JPEG may be decoded
  // shrunk on load when that gives the same final size as scalePic with that box.
  void loadFromFile(const std::string& path, int32_t hintW = 0, int32_t hintH = 0, bool hintProp = true,
                    int32_t hintMode = 0);
  Kind kind() const;
  int32_t width() const;
  int32_t height() const;
  // Encoded bytes of the graphic in its kind (JPEG kept byte for byte when unchanged).
  std::string encode() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

void scalePic(TPicture& pic, int32_t w, int32_t h, bool proportional, int32_t mode);
bool savePicGif(TPicture& pic);
bool savePicPng(TPicture& pic);
bool savePicJpg(TPicture& pic);
bool savePicBmp(TPicture& pic);
// The size scalePic would give (for tests and shrink-on-load); false when unchanged.
bool scaledSize(int32_t W, int32_t H, int32_t& w, int32_t& h, bool proportional, int32_t mode);
