/*
 * Owns engine buffers and pixmaps through move-only handles and uses them to render pages and
 * encode PNGs. Engine calls that may throw run inside a wrapper that turns the failure into a
 * Result or Status, and a raw pointer is adopted by its handle only after that wrapper reports
 * success. Rendering draws a page into a new pixmap; encoding writes a pixmap into an engine
 * buffer, then drains it through the same chunked read that other callers use. Handles are dropped
 * on whatever context is current at that moment.
 */
#include "pdfengine/pixmap.hpp"

#include <cstring>

#include "pdfengine/internal/engine.hpp"

namespace tw::pdf {

using detail::call;

namespace {
fz_matrix to_fz(const Matrix& m) { return fz_make_matrix(m.a, m.b, m.c, m.d, m.e, m.f); }
}  // namespace

Buffer::~Buffer() {
  if (buf_) fz_drop_buffer(current_context(), detail::eng(buf_));
}
Buffer& Buffer::operator=(Buffer&& o) noexcept {
  if (this != &o) {
    // The old buffer is dropped before the new one is taken over; the self-check above keeps a
    // self-move from dropping the buffer it is about to keep.
    if (buf_) fz_drop_buffer(current_context(), detail::eng(buf_));
    buf_ = std::exchange(o.buf_, nullptr);
    // The read position belongs to the data, so it moves along and the source goes back to 0.
    offset_ = std::exchange(o.offset_, 0);
  }
  return *this;
}

Status Buffer::append(std::span<const uint8_t> bytes) {
  fz_buffer* buf = detail::eng(buf_);
  if (auto err = detail::engine_call(current_context(),
                                     [&](fz_context* ctx) { fz_append_data(ctx, buf, bytes.data(), bytes.size()); })) {
    return fail(BindingError::io(std::move(*err)));
  }
  return {};
}

Status Buffer::append(std::string_view bytes) {
  return append(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string Buffer::bytes() const {
  if (!buf_) return {};
  unsigned char* data = nullptr;
  size_t len = fz_buffer_storage(current_context(), detail::eng(buf_), &data);
  return std::string(reinterpret_cast<const char*>(data), len);
}

Result<Buffer> new_buffer(size_t capacity) {
  fz_buffer* buf = nullptr;
  auto st = call([&](fz_context* ctx) { buf = fz_new_buffer(ctx, capacity); });
  if (!st) return fail(std::move(st.error()));
  return Buffer(detail::opaque(buf));
}

Result<Buffer> buffer_from_bytes(std::span<const uint8_t> bytes) {
  auto buf = new_buffer(bytes.size());
  if (!buf) return buf;
  if (auto st = buf->append(bytes); !st) return fail(std::move(st.error()));
  return buf;
}

Result<Buffer> buffer_from_bytes(std::string_view bytes) {
  return buffer_from_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Copies the smaller of the room in dest and the bytes left. With 10 bytes stored and room for 4,
// successive calls give 4, 4, 2 and then 0. An empty dest also gives 0, so 0 means the end only
// when dest has room.
Result<size_t> buffer_read(Buffer& buffer, std::span<uint8_t> dest) {
  size_t got = 0;
  fz_buffer* buf = detail::eng(buffer.buf_);
  size_t offset = buffer.offset_;
  auto err = detail::engine_call(current_context(), [&](fz_context* ctx) {
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    if (offset == len) return;
    // Must come before the subtraction below: len - offset is unsigned and would wrap to a huge
    // count.
    if (offset > len) detail::throw_generic(ctx, "invalid offset, offset > buffer length");
    got = std::min(dest.size(), len - offset);
    std::memcpy(dest.data(), data + offset, got);
  });
  if (err) return fail(BindingError::io(std::move(*err)));
  // Advanced only after success, so a failed read leaves the position where it was.
  buffer.offset_ += got;
  return got;
}

Colorspace Colorspace::device_rgb() { return Colorspace(fz_device_rgb(current_context())); }
Colorspace Colorspace::device_gray() { return Colorspace(fz_device_gray(current_context())); }

Pixmap::~Pixmap() {
  if (pix_) fz_drop_pixmap(current_context(), pix_);
}
Pixmap& Pixmap::operator=(Pixmap&& o) noexcept {
  if (this != &o) {
    if (pix_) fz_drop_pixmap(current_context(), pix_);
    pix_ = std::exchange(o.pix_, nullptr);
  }
  return *this;
}
int32_t Pixmap::width() const { return fz_pixmap_width(current_context(), pix_); }
int32_t Pixmap::height() const { return fz_pixmap_height(current_context(), pix_); }
int32_t Pixmap::components() const { return fz_pixmap_components(current_context(), pix_); }
int32_t Pixmap::stride() const { return static_cast<int32_t>(fz_pixmap_stride(current_context(), pix_)); }
std::span<uint8_t> Pixmap::samples() const {
  fz_context* ctx = current_context();
  // Both factors are widened first so that the product is not computed in 32 bits.
  size_t len = static_cast<size_t>(fz_pixmap_stride(ctx, pix_)) * static_cast<size_t>(fz_pixmap_height(ctx, pix_));
  return {fz_pixmap_samples(ctx, pix_), len};
}

Result<Pixmap> new_pixmap(const Colorspace& cs, int32_t width, int32_t height) {
  fz_pixmap* pix = nullptr;
  auto st = call([&](fz_context* ctx) {
    pix = fz_new_pixmap(ctx, cs.raw(), width, height, nullptr, 0);
    fz_clear_pixmap_with_value(ctx, pix, 255);
  });
  if (!st) return fail(std::move(st.error()));
  return Pixmap(pix);
}

Result<Pixmap> page_to_pixmap(const EnginePage& page, const Matrix& matrix, const Colorspace& cs) {
  fz_pixmap* pix = nullptr;
  fz_matrix m = to_fz(matrix);
  detail::WatchedCookie cookie;
  auto st = call([&](fz_context* ctx) {
    // The page bounds after the matrix, rounded to whole pixels: a 612 x 792 page at scale 2 gives
    // a 1224 x 1584 box.
    const fz_irect box = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page.raw_page()), m));
    // Widened before subtracting, since the difference of two int corners can overflow an int.
    const int64_t w = int64_t{box.x1} - box.x0, h = int64_t{box.y1} - box.y0;
    if (w > 0 && h > 0 && w * h > kMaxRenderPixels)
      fz_throw(ctx, FZ_ERROR_GENERIC, "page render too large: %lld x %lld pixels", static_cast<long long>(w),
               static_cast<long long>(h));
    // Allocated outside the try: if this throws, there is no pixmap or device to free yet.
    pix = fz_new_pixmap_with_bbox(ctx, cs.raw(), box, nullptr, 0);
    fz_device* dev = nullptr;
    // dev is assigned inside the try and read after a possible longjmp; without this its value
    // there could be stale.
    fz_var(dev);
    fz_try(ctx) {
      fz_clear_pixmap_with_value(ctx, pix, 0xFF);
      dev = fz_new_draw_device(ctx, m, pix);
      // The device already carries the matrix, so the page runs with identity; passing m here too
      // would apply it twice.
      fz_run_page(ctx, page.raw_page(), dev, fz_identity, cookie.get());
      fz_close_device(ctx, dev);
      // Checked inside the try, so that an error raised here also frees the device and the
      // half-drawn pixmap.
      cookie.check(ctx);
    }
    fz_always(ctx) { fz_drop_device(ctx, dev); }
    fz_catch(ctx) {
      fz_drop_pixmap(ctx, pix);
      pix = nullptr;
      fz_rethrow(ctx);
    }
  });
  if (!st) return fail(std::move(st.error()));
  return Pixmap(pix);
}

Result<std::string> pixmap_png_bytes(const Pixmap& pixmap) {
  fz_buffer* raw = nullptr;
  auto st = call([&](fz_context* ctx) {
    raw = fz_new_buffer(ctx, 1024);
    fz_output* out = nullptr;
    fz_var(out);
    fz_try(ctx) {
      out = fz_new_output_with_buffer(ctx, raw);
      fz_write_pixmap_as_png(ctx, out, pixmap.raw());
      // Closing flushes what the output still holds, so it must precede the drop and the reading
      // of the buffer.
      fz_close_output(ctx, out);
    }
    fz_always(ctx) { fz_drop_output(ctx, out); }
    fz_catch(ctx) {
      fz_drop_buffer(ctx, raw);
      raw = nullptr;
      fz_rethrow(ctx);
    }
  });
  if (!st) return fail(std::move(st.error()));
  // From here the handle owns the buffer, so the early return in the loop frees it too.
  Buffer buffer(detail::opaque(raw));
  std::string bytes;
  uint8_t chunk[64 * 1024];
  // A 150,000-byte PNG arrives as 65,536, 65,536 and 18,928 bytes; the next read gives 0 and ends
  // the loop.
  for (;;) {
    auto n = buffer_read(buffer, chunk);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(chunk), *n);
  }
  return bytes;
}

// Move-assigning an empty handle drops the pixmap now instead of at scope end; a repeated call
// finds null and does nothing.
void release_pixmap(Pixmap& pixmap) { pixmap = Pixmap(); }

}  // namespace tw::pdf
