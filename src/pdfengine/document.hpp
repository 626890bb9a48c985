// PDF documents and pages: opening from bytes, counting, loading and measuring pages,
// saving, the page ownership guard, and the generic (non-PDF) documents of the import.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pdfengine/binding_error.hpp"
#include "pdfengine/font_record.hpp"
#include "pdfengine/handles.hpp"

namespace tw::pdf {

// A rectangle of four 32-bit floats. For page geometry: points, origin at the top left of
// the page as displayed, y downwards, as the engine reports it.
struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  bool operator==(const Rect&) const = default;
};

// One engine PDF document and the font cache of text insertion (object number → record).
// Move-only; releasing drops the engine document. Used by one thread at a time.
class PdfDocument {
 public:
  PdfDocument() = default;
  explicit PdfDocument(pdf_document* adopted);  // takes over one reference
  ~PdfDocument();
  PdfDocument(PdfDocument&& o) noexcept;
  PdfDocument& operator=(PdfDocument&& o) noexcept;
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  pdf_document* raw() const { return doc_; }
  fz_document* as_engine() const;
  explicit operator bool() const { return doc_ != nullptr; }

  std::map<int32_t, FontRecord>& font_cache() { return fonts_; }
  const std::map<int32_t, FontRecord>& font_cache() const { return fonts_; }

  // Journal position before the open undo operation (see begin_operation); -1 when none.
  int operation_mark = -1;

 private:
  void reset() noexcept;
  pdf_document* doc_ = nullptr;
  std::map<int32_t, FontRecord> fonts_;
};

// A page of a generic engine document (one reference).
class EnginePage {
 public:
  EnginePage() = default;
  explicit EnginePage(fz_page* adopted) : page_(adopted) {}
  ~EnginePage();
  EnginePage(EnginePage&& o) noexcept : page_(std::exchange(o.page_, nullptr)) {}
  EnginePage& operator=(EnginePage&& o) noexcept;
  EnginePage(const EnginePage&) = delete;
  EnginePage& operator=(const EnginePage&) = delete;

  fz_page* raw_page() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }

 protected:
  fz_page* page_ = nullptr;
};

// A page of a PDF document; it knows its own engine document.
class PdfPage : public EnginePage {
 public:
  PdfPage() = default;
  explicit PdfPage(pdf_page* adopted);
  pdf_page* raw() const;
  // The engine document this page belongs to.
  pdf_document* owner() const;
  // The PDF page of a loaded engine page (one more reference), or none when the page is
  // not a PDF page.
  static std::optional<PdfPage> from(const EnginePage& page);
};

// A document of any format the engine reads (import only).
class EngineDocument {
 public:
  EngineDocument() = default;
  explicit EngineDocument(fz_document* adopted) : doc_(adopted) {}
  ~EngineDocument();
  EngineDocument(EngineDocument&& o) noexcept : doc_(std::exchange(o.doc_, nullptr)) {}
  EngineDocument& operator=(EngineDocument&& o) noexcept;
  EngineDocument(const EngineDocument&) = delete;
  EngineDocument& operator=(const EngineDocument&) = delete;
  fz_document* raw() const { return doc_; }

 private:
  fz_document* doc_ = nullptr;
};

class Buffer;  // pixmap.hpp

// Opens a PDF from a copy of the bytes; the document has an empty font cache.
Result<PdfDocument> pdf_document_from_bytes(std::span<const uint8_t> bytes);
Result<PdfDocument> pdf_document_from_bytes(std::string_view bytes);
// Opens a PDF that reads the caller's bytes in place: they must outlive the document and
// every object taken from it. For callers that hold the bytes for the document's whole
// life; a large scan then stays in memory once, not once per open document.
Result<PdfDocument> pdf_document_over_bytes(std::span<const uint8_t> bytes);
// A new PDF without pages.
Result<PdfDocument> new_pdf_document();

Result<bool> needs_password(const PdfDocument& doc);
// Non-zero engine answer → true.
Result<bool> authenticate_password(const PdfDocument& doc, std::string_view password);
// Whether the engine had to rebuild the cross-reference table while opening the file.
Result<bool> was_repaired(const PdfDocument& doc);
// Whether the file carries an /Encrypt dictionary (even one opening without a password).
Result<bool> is_encrypted(const PdfDocument& doc);

// Walks the page tree once: every node a dictionary reached exactly once (no loop, no
// node shared by two parents) and as many pages as the root claims. Otherwise a MuPdf
// error "malformed page tree: …". The engine itself trusts the claimed count and looks
// pages up through shared nodes, so such a tree lets a tiny file stand for hundreds of
// thousands of pages, and pages beyond the claimed count would never be read.
Status check_page_tree(const PdfDocument& doc);

Result<int32_t> page_count(const PdfDocument& doc);
Result<int32_t> page_count(const EngineDocument& doc);
// Index from 0; an out-of-range index is the engine's error.
Result<PdfPage> load_page(const PdfDocument& doc, int32_t index);
Result<EnginePage> load_page(const EngineDocument& doc, int32_t index);
// A new empty page of width × height points inserted at `position` (-1 appends).
Result<PdfPage> new_pdf_page(PdfDocument& doc, int32_t position, float width, float height);
// Page space bounds, the page's rotation applied.
Result<Rect> page_bounds(const EnginePage& page);
// For its lifetime, the pages of `doc` are found through a map of the page tree made once,
// instead of a walk down the tree for every page looked up: on a flat tree the walk takes
// as many steps as there are pages before the one wanted, so reading every page of a long
// document grew with the square of its length. Nothing may add, remove or move pages
// meanwhile. A tree the map would not describe exactly (leaves that disagree with the
// page count, a page that is not an object of its own, a malformed node) is walked as
// before. Must not outlive `doc`.
class PageTreeMap {
 public:
  explicit PageTreeMap(const PdfDocument& doc);
  ~PageTreeMap();
  PageTreeMap(const PageTreeMap&) = delete;
  PageTreeMap& operator=(const PageTreeMap&) = delete;
  bool active() const { return doc_ != nullptr; }

 private:
  pdf_document* doc_ = nullptr;  // set while the map is loaded
};

// Whether the page has annotations or form fields besides its content: without any, the
// whole page and its content alone show the same text.
Result<bool> page_has_annotations(const PdfPage& page);

void release_page(EnginePage& page);
void release_document(PdfDocument& doc);
void release_document(EngineDocument& doc);

// A second handle on the page's own document, with an empty font cache.
Result<PdfDocument> document_of_page(const PdfPage& page);

// Stops the program when the page does not belong to the document: a programming error.
void check_page_ownership(const PdfPage& page, const PdfDocument& doc);

// The engine's PDF write options, as the callers that save choose them.
struct WriteOptions {
  bool incremental = false;
  bool pretty = false;
  bool ascii = false;
  bool compress = false;
  bool compress_images = false;
  bool compress_fonts = false;
  bool decompress = false;
  int garbage = 0;
  bool linear = false;
  bool clean = false;
  bool sanitize = false;
};
Status save_pdf_document(const PdfDocument& doc, std::string_view path, const WriteOptions& options);
// The whole document written to memory with the given options.
Result<std::string> pdf_document_bytes(const PdfDocument& doc, const WriteOptions& options);

// Generic documents (import). `magic` is a MIME type or a file name choosing the handler.
Result<EngineDocument> open_engine_document(const Buffer& bytes, std::string_view magic);
Status layout_document(const EngineDocument& doc, float width, float height, float em);
Result<PdfDocument> convert_pages_to_pdf(const EngineDocument& doc, int32_t from, int32_t to, int32_t rotation);

}  // namespace tw::pdf
