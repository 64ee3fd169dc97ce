#pragma once
// Pictures: load, scale into a box, convert between GIF, PNG, JPEG and bitmap (libvips).
// Each TPicture is independent; several threads may work on their own pictures at once.
#include <cstdint>
#include <memory>
#include <string>

// A picture holder: one graphic of a kind, or none.
// A Bitmap is always 24-bit RGB (no alpha). A graphic that is still exactly the file it was
// loaded from keeps that file's bytes (encode() returns them unchanged).
class TPicture {
 public:
  enum class Kind { None, Bitmap, Jpeg, Png, Gif, Icon, Other };
  TPicture();
  ~TPicture();
  TPicture(TPicture&&) noexcept;
  TPicture& operator=(TPicture&&) noexcept;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // Loads a file (kind from its content: JPEG, PNG, GIF or BMP). Throws std::runtime_error
  // with the decoder's text when the file cannot be opened or decoded (the text names the
  // file by its last path component only). With a box hint (hintW or hintH > 0) a picture
  // that scalePic would resize with those arguments is decoded straight to that size
  // (shrink-on-load for JPEG) and held as a bitmap; the following scalePic with the same
  // arguments then leaves it as it is.
  void loadFromFile(const std::string& path, int32_t hintW = 0, int32_t hintH = 0, bool hintProp = true,
                    int32_t hintMode = 0);
  Kind kind() const;
  int32_t width() const;
  int32_t height() const;
  bool empty() const { return kind() == Kind::None; }
  // Encoded bytes of the graphic in its kind: JPEG, PNG, GIF, or a 24-bit BMP for a bitmap.
  // A graphic unchanged since loading gives the file's bytes. Empty when there is no graphic.
  std::string encode() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Scales the picture to the size scaledSize gives; the result is a 24-bit bitmap (transparent
// areas white). A picture that keeps its size, or has no graphic, is left unchanged.
void scalePic(TPicture& pic, int32_t w, int32_t h, bool proportional, int32_t mode);
// Convert in place to GIF / PNG / JPEG (quality 100); false when the picture holds no graphic.
bool savePicGif(TPicture& pic);
bool savePicPng(TPicture& pic);
bool savePicJpg(TPicture& pic);
// Converts to a bitmap on a white background; always true.
bool savePicBmp(TPicture& pic);
// The size scalePic gives a W x H picture for the requested w, h (0 or less = not given):
// on return w and h hold the resulting size. False when the picture stays unchanged (no size
// change, mode forbids it, or W or H is 0).
bool scaledSize(int32_t W, int32_t H, int32_t& w, int32_t& h, bool proportional, int32_t mode);
