// Engine byte buffers, raster images (pixmaps), page rendering and PNG encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/handles.hpp"

namespace tw::pdf {

// Six floats as in PDF; (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  static Matrix scale(float s) { return {s, 0, 0, s, 0, 0}; }
  bool operator==(const Matrix&) const = default;
};

// An engine byte buffer with a read offset: a byte sink (append) and a byte source (read).
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(OpaqueBuffer* adopted) : buf_(adopted) {}
  ~Buffer();
  Buffer(Buffer&& o) noexcept : buf_(std::exchange(o.buf_, nullptr)), offset_(std::exchange(o.offset_, 0)) {}
  Buffer& operator=(Buffer&& o) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  OpaqueBuffer* raw() const { return buf_; }
  size_t offset() const { return offset_; }
  // Appends all bytes; an engine failure is an Io error wrapping the engine error.
  Status append(std::span<const uint8_t> bytes);
  Status append(std::string_view bytes);
  // The stored bytes, whole (no read offset involved).
  std::string bytes() const;

 private:
  friend Result<size_t> buffer_read(Buffer&, std::span<uint8_t>);
  OpaqueBuffer* buf_ = nullptr;
  size_t offset_ = 0;
};

Result<Buffer> new_buffer(size_t capacity);
Result<Buffer> buffer_from_bytes(std::span<const uint8_t> bytes);
Result<Buffer> buffer_from_bytes(std::string_view bytes);
// Reads up to dest.size() bytes from the offset; 0 at the end of the data. Failures are
// Io errors wrapping the engine error.
Result<size_t> buffer_read(Buffer& buffer, std::span<uint8_t> dest);

// The engine's device colour spaces (not owned; live as long as the process).
class Colorspace {
 public:
  static Colorspace device_rgb();
  static Colorspace device_gray();
  fz_colorspace* raw() const { return cs_; }

 private:
  explicit Colorspace(fz_colorspace* cs) : cs_(cs) {}
  fz_colorspace* cs_;
};

// A raster image: rows of `stride` bytes, `components` samples per pixel, no alpha,
// origin at the top left.
class Pixmap {
 public:
  Pixmap() = default;
  explicit Pixmap(fz_pixmap* adopted) : pix_(adopted) {}
  ~Pixmap();
  Pixmap(Pixmap&& o) noexcept : pix_(std::exchange(o.pix_, nullptr)) {}
  Pixmap& operator=(Pixmap&& o) noexcept;
  Pixmap(const Pixmap&) = delete;
  Pixmap& operator=(const Pixmap&) = delete;

  fz_pixmap* raw() const { return pix_; }
  explicit operator bool() const { return pix_ != nullptr; }
  int32_t width() const;
  int32_t height() const;
  int32_t components() const;
  int32_t stride() const;
  std::span<uint8_t> samples() const;

 private:
  fz_pixmap* pix_ = nullptr;
};

// A new pixmap of the given size (no alpha); samples are not cleared by the engine, so
// they are set to white here.
Result<Pixmap> new_pixmap(const Colorspace& cs, int32_t width, int32_t height);
// The most pixels one render may have (about 450 MB of RGB samples): a page box of
// 10^20 points would otherwise ask for terabytes before anything is drawn.
inline constexpr int64_t kMaxRenderPixels = 150'000'000;

// Renders the page with its annotations and form widgets, no alpha. A render larger
// than kMaxRenderPixels is refused; under engine limits an interpretation still running
// at the deadline is aborted and fails.
Result<Pixmap> page_to_pixmap(const EnginePage& page, const Matrix& matrix, const Colorspace& cs);
Result<std::string> pixmap_png_bytes(const Pixmap& pixmap);
void release_pixmap(Pixmap& pixmap);

}  // namespace tw::pdf
