/*
 * Opens, inspects, edits and saves engine documents, and wraps each engine reference in a
 * move-only handle that gives it back through the current thread's context. Engine work mostly
 * runs inside a lambda given to `call` or `call_on`; the lambda fills local variables, and only
 * after the returned status has been checked are these turned into a handle or a value. Bytes
 * become a stream, then a document, from which pages are loaded; saving goes the other way, from
 * write options to a file or a buffer. A raw pointer obtained from the engine has no owner until a
 * handle adopts it.
 */
#include "pdfengine/document.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/pixmap.hpp"

namespace tw::pdf {

using detail::call;
using detail::engine_call;

// ---- handles ---------------------------------------------------------------

PdfDocument::PdfDocument(pdf_document* adopted) : doc_(adopted) {}
PdfDocument::~PdfDocument() { reset(); }
// The source is left with no document and mark -1, so its destructor drops nothing and it no
// longer claims an open undo operation.
PdfDocument::PdfDocument(PdfDocument&& o) noexcept
    : operation_mark(std::exchange(o.operation_mark, -1)),
      doc_(std::exchange(o.doc_, nullptr)),
      fonts_(std::move(o.fonts_)) {}
PdfDocument& PdfDocument::operator=(PdfDocument&& o) noexcept {
  // Without this test a self-assignment would drop the document in reset() and then take over a
  // null pointer.
  if (this != &o) {
    reset();
    doc_ = std::exchange(o.doc_, nullptr);
    fonts_ = std::move(o.fonts_);
    operation_mark = std::exchange(o.operation_mark, -1);
  }
  return *this;
}
// Gives up one reference; pages and other handles may still keep the engine document alive.
// operation_mark is left as it is, because the callers either overwrite it next or are ending the
// object's life.
void PdfDocument::reset() noexcept {
  if (doc_) fz_drop_document(current_context(), &doc_->super);
  doc_ = nullptr;
  fonts_.clear();
}
fz_document* PdfDocument::as_engine() const { return doc_ ? &doc_->super : nullptr; }

EnginePage::~EnginePage() {
  if (page_) fz_drop_page(current_context(), page_);
}
EnginePage& EnginePage::operator=(EnginePage&& o) noexcept {
  if (this != &o) {
    if (page_) fz_drop_page(current_context(), page_);
    page_ = std::exchange(o.page_, nullptr);
  }
  return *this;
}

PdfPage::PdfPage(pdf_page* adopted) : EnginePage(adopted ? &adopted->super : nullptr) {}
// The cast works because the generic page is the first member of pdf_page, so both share one
// address. It relies on a PdfPage being filled only with PDF pages.
pdf_page* PdfPage::raw() const { return reinterpret_cast<pdf_page*>(page_); }
pdf_document* PdfPage::owner() const { return page_ ? raw()->doc : nullptr; }

// An engine error during the lookup counts as "not a PDF page" and gives nullopt, just as an empty
// handle does.
std::optional<PdfPage> PdfPage::from(const EnginePage& page) {
  fz_context* ctx = current_context();
  pdf_page* p = nullptr;
  if (page.raw_page()) {
    fz_try(ctx) { p = pdf_page_from_fz_page(ctx, page.raw_page()); }
    fz_catch(ctx) { p = nullptr; }
  }
  if (!p) return std::nullopt;
  // The lookup returns the same page object without a new reference. Both handles will drop one,
  // so a second must be taken here.
  fz_keep_page(ctx, &p->super);
  return PdfPage(p);
}

EngineDocument::~EngineDocument() {
  if (doc_) fz_drop_document(current_context(), doc_);
}
EngineDocument& EngineDocument::operator=(EngineDocument&& o) noexcept {
  if (this != &o) {
    if (doc_) fz_drop_document(current_context(), doc_);
    doc_ = std::exchange(o.doc_, nullptr);
  }
  return *this;
}

// ---- opening ---------------------------------------------------------------

namespace {

// Shared by the ways of opening a PDF, which differ only in the stream they supply. The stream is
// opened before fz_try: if that throws, there is nothing to drop yet.
Result<PdfDocument> open_pdf_stream(const std::function<fz_stream*(fz_context*)>& open) {
  pdf_document* doc = nullptr;
  auto st = call([&](fz_context* ctx) {
    fz_stream* stm = open(ctx);
    fz_try(ctx) { doc = pdf_open_document_with_stream(ctx, stm); }
    // The document holds its own reference to the stream, so ours goes on success and on failure
    // alike.
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  if (!st) return fail(std::move(st.error()));
  return PdfDocument(doc);
}

}  // namespace

Result<PdfDocument> pdf_document_from_bytes(std::span<const uint8_t> bytes) {
  auto buffer = buffer_from_bytes(bytes);
  if (!buffer) return fail(std::move(buffer.error()));
  // The stream takes its own reference to the engine buffer, so the copied bytes outlive the local
  // `buffer` for as long as the document reads them.
  fz_buffer* buf = detail::eng(buffer->raw());
  return open_pdf_stream([buf](fz_context* ctx) { return fz_open_buffer(ctx, buf); });
}

Result<PdfDocument> pdf_document_over_bytes(std::span<const uint8_t> bytes) {
  return open_pdf_stream([bytes](fz_context* ctx) { return fz_open_memory(ctx, bytes.data(), bytes.size()); });
}

Result<PdfDocument> pdf_document_from_bytes(std::string_view bytes) {
  return pdf_document_from_bytes(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Result<PdfDocument> new_pdf_document() {
  pdf_document* doc = nullptr;
  auto st = call([&](fz_context* ctx) { doc = pdf_create_document(ctx); });
  if (!st) return fail(std::move(st.error()));
  return PdfDocument(doc);
}

Result<bool> needs_password(const PdfDocument& doc) {
  int answer = 0;
  auto st = call([&](fz_context* ctx) { answer = fz_needs_password(ctx, doc.as_engine()); });
  if (!st) return fail(std::move(st.error()));
  return answer != 0;
}

Result<bool> authenticate_password(const PdfDocument& doc, std::string_view password) {
  auto pw = to_c_string(password);
  if (!pw) return fail(std::move(pw.error()));
  const char* text = pw->c_str();
  int answer = 0;
  // The engine's answer also tells a user password from an owner password; that difference is lost
  // in the bool.
  auto st = call([&](fz_context* ctx) { answer = fz_authenticate_password(ctx, doc.as_engine(), text); });
  if (!st) return fail(std::move(st.error()));
  return answer != 0;
}

Result<bool> was_repaired(const PdfDocument& doc) {
  int answer = 0;
  auto st = call([&](fz_context* ctx) { answer = pdf_was_repaired(ctx, doc.raw()); });
  if (!st) return fail(std::move(st.error()));
  return answer != 0;
}

Result<bool> is_encrypted(const PdfDocument& doc) {
  bool answer = false;
  auto st = call([&](fz_context* ctx) {
    // Either sign is enough: encryption the engine set up while opening, or the entry still
    // standing in the trailer.
    answer = doc.raw()->crypt != nullptr || pdf_dict_get(ctx, pdf_trailer(ctx, doc.raw()), PDF_NAME(Encrypt)) != nullptr;
  });
  if (!st) return fail(std::move(st.error()));
  return answer;
}

// ---- pages -----------------------------------------------------------------

namespace {
Result<int32_t> count_of(fz_document* doc) {
  int n = 0;
  auto st = call([&](fz_context* ctx) { n = fz_count_pages(ctx, doc); });
  if (!st) return fail(std::move(st.error()));
  return n;
}
// Returns a bare owned reference, which the caller must put into a handle at once. A null page
// without an engine error is turned into an error here, so callers need not test for it.
Result<fz_page*> load_of(fz_document* doc, int32_t index) {
  fz_page* page = nullptr;
  auto st = call([&](fz_context* ctx) { page = fz_load_page(ctx, doc, index); });
  if (!st) return fail(std::move(st.error()));
  if (!page) return fail(BindingError::plain(BindingError::Kind::UnexpectedNullPtr));
  return page;
}
}  // namespace

// Walks depth-first with its own stack instead of recursion, so a deeply nested tree cannot
// exhaust the call stack. The walk ends because a numbered object is accepted only once, and a
// loop in a file has to pass through a numbered object.
Status check_page_tree(const PdfDocument& doc) {
  const auto malformed = [](std::string what) {
    return fail(BindingError::mupdf(kErrorSyntax, "malformed page tree: " + what));
  };
  pdf_document* d = doc.raw();
  pdf_obj* root = nullptr;
  int claimed = 0;
  if (auto st = call([&](fz_context* ctx) {
        root = pdf_dict_getp(ctx, pdf_trailer(ctx, d), "Root/Pages");
        claimed = pdf_count_pages(ctx, d);
      });
      !st)
    return st;
  // A failure here leaves the flag false. With no pages claimed that counts as the cut-off file
  // below; otherwise the walk starts at the bad root and reports it.
  bool root_is_dict = false;
  (void)call([&](fz_context* ctx) { root_is_dict = pdf_is_dict(ctx, root); });
  // A file cut off after its catalog has no tree to walk and no pages to claim.
  if (!root_is_dict && claimed == 0) return {};
  // Nodes still to visit; the objects are the document's own and live as long as it.
  std::vector<pdf_obj*> pending{root};
  std::unordered_set<int> seen;
  int64_t pages = 0;
  while (!pending.empty()) {
    pdf_obj* node = pending.back();
    pending.pop_back();
    const bool is_root = node == root;
    int number = 0;
    bool is_dict = false, interior = false, kids_of_other_kind = false;
    int kids = 0;
    // The lambda only sets plain variables. An engine error leaves by longjmp, which runs no
    // destructors, so strings, the set and the growth of the vector stay outside it.
    if (auto st = call([&](fz_context* ctx) {
          // Zero stands for a node written directly into its parent's array: it has no number to
          // remember or to name in a message.
          number = pdf_is_indirect(ctx, node) ? pdf_to_num(ctx, node) : 0;
          is_dict = pdf_is_dict(ctx, node);
          if (!is_dict) return;
          pdf_obj* k = pdf_dict_get(ctx, node, PDF_NAME(Kids));
          pdf_obj* type = pdf_dict_get(ctx, node, PDF_NAME(Type));
          // The engine looks pages up below a root that claims pages whatever its type
          // says, and below every node typed as pages: there, kids that are no array (a
          // dictionary, a number, a missing object) are a tree it cannot walk.
          const bool array = pdf_is_array(ctx, k);
          kids_of_other_kind = !array && ((is_root && claimed > 0) ||
                                          (!pdf_is_null(ctx, k) && pdf_name_eq(ctx, type, PDF_NAME(Pages))));
          // The type matters only when it says Page: such a node is a leaf even if it has a Kids
          // array, while an array under a missing or unknown type is followed. An empty array is
          // an interior node that adds no pages, so a new document claiming 0 passes.
          interior = array && !pdf_name_eq(ctx, type, PDF_NAME(Page));
          kids = interior ? pdf_array_len(ctx, k) : 0;
        });
        !st)
      return st;
    // Tested before anything is counted, so a page listed under two parents is refused at its
    // second visit and not counted twice.
    if (number != 0 && !seen.insert(number).second)
      return malformed("object " + std::to_string(number) + " is reached twice");
    if (!is_dict) return malformed(number ? "object " + std::to_string(number) + " is not a dictionary"
                                          : std::string("a node is not a dictionary"));
    if (kids_of_other_kind)
      return malformed(number ? "the kids of object " + std::to_string(number) + " are no array"
                              : std::string("the kids of a node are no array"));
    if (!interior) {
      ++pages;
      continue;
    }
    const size_t first = pending.size();
    // Makes room for the kids before the engine call that fills it; `first` is where they begin.
    pending.resize(first + static_cast<size_t>(kids));
    if (auto st = call([&](fz_context* ctx) {
          pdf_obj* k = pdf_dict_get(ctx, node, PDF_NAME(Kids));
          // Stored backwards because the stack is popped from its end: kids A, B, C are laid down
          // as C, B, A, and A is visited next. Faults are therefore found in page order.
          for (int i = 0; i < kids; ++i) pending[first + static_cast<size_t>(kids - 1 - i)] = pdf_array_get(ctx, k, i);
        });
        !st)
      return st;
  }
  // Differences both ways are refused: 3 leaves under a claim of 5, and 5 leaves under a claim of
  // 3.
  if (pages != claimed)
    return malformed("it holds " + std::to_string(pages) + " pages but claims " + std::to_string(claimed));
  return {};
}

Result<int32_t> page_count(const PdfDocument& doc) { return count_of(doc.as_engine()); }
Result<int32_t> page_count(const EngineDocument& doc) { return count_of(doc.raw()); }

Result<PdfPage> load_page(const PdfDocument& doc, int32_t index) {
  auto page = load_of(doc.as_engine(), index);
  if (!page) return fail(std::move(page.error()));
  return PdfPage(reinterpret_cast<pdf_page*>(*page));
}

Result<EnginePage> load_page(const EngineDocument& doc, int32_t index) {
  auto page = load_of(doc.raw(), index);
  if (!page) return fail(std::move(page.error()));
  return EnginePage(*page);
}

Result<PdfPage> new_pdf_page(PdfDocument& doc, int32_t position, float width, float height) {
  pdf_document* d = doc.raw();
  int index = 0;
  auto st = detail::call_on(d, [&](fz_context* ctx) {
    // This only creates the page object, with no rotation, resources or contents; it joins the
    // page tree in pdf_insert_page.
    pdf_obj* page = pdf_add_page(ctx, d, fz_make_rect(0, 0, width, height), 0, nullptr, nullptr);
    fz_try(ctx) {
      pdf_insert_page(ctx, d, position, page);
      // Read after the insertion, so the count includes the new page: appending to 4 pages gives 5
      // - 1 = 4, the index of the new last page.
      index = position < 0 ? pdf_count_pages(ctx, d) - 1 : position;
    }
    // Drops only our reference; the document keeps the page object it has stored.
    fz_always(ctx) { pdf_drop_obj(ctx, page); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  if (!st) return fail(std::move(st.error()));
  return load_page(doc, index);
}

Result<Rect> page_bounds(const EnginePage& page) {
  fz_rect r{};
  auto st = call([&](fz_context* ctx) { r = fz_bound_page(ctx, page.raw_page()); });
  if (!st) return fail(std::move(st.error()));
  return Rect{r.x0, r.y0, r.x1, r.y1};
}

namespace {

// The leaves of the page tree counted the way the engine's map is filled (Pages nodes
// followed through Kids, Page nodes counted); -1 for a leaf that is not an object of its
// own. Cycles make the engine's map fail before this is asked.
int count_page_leaves(fz_context* ctx, pdf_obj* node, int depth) {
  // The root has depth 0, so 64 levels below it are accepted. The throw ends in the constructor
  // below, which then does without the map.
  if (depth > 64) fz_throw(ctx, FZ_ERROR_GENERIC, "page tree too deep");
  pdf_obj* type = pdf_dict_get(ctx, node, PDF_NAME(Type));
  if (pdf_name_eq(ctx, type, PDF_NAME(Pages))) {
    pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    int total = 0;
    const int n = pdf_array_len(ctx, kids);
    for (int i = 0; i < n; ++i) {
      const int leaves = count_page_leaves(ctx, pdf_array_get(ctx, kids, i), depth + 1);
      if (leaves < 0) return -1;
      total += leaves;
    }
    return total;
  }
  // A page written directly into its parent has number 0 and gives -1, which the levels above pass
  // straight up instead of adding it to a total.
  if (pdf_name_eq(ctx, type, PDF_NAME(Page))) return pdf_to_num(ctx, node) > 0 ? 1 : -1;
  fz_throw(ctx, FZ_ERROR_GENERIC, "non-page object in page tree");
}

}  // namespace

// Loads the map, then keeps it only if it describes the tree exactly. Failure is not reported:
// active() stays false and page lookups work without the map.
PageTreeMap::PageTreeMap(const PdfDocument& doc) {
  pdf_document* raw = doc.raw();
  if (!raw) return;
  bool loaded = false;
  bool exact = false;
  (void)call([&](fz_context* ctx) {
    pdf_load_page_tree(ctx, raw);
    // Set before the count, which may throw: the map exists from here on and has to be dropped
    // even if the comparison is never reached.
    loaded = true;
    // The engine sizes the map by the page count and fills one entry per leaf; entries
    // past the last leaf would hold whatever the memory held.
    const int leaves = count_page_leaves(ctx, pdf_dict_getp(ctx, pdf_trailer(ctx, raw), "Root/Pages"), 0);
    // With a page count of 10 and 8 leaves, the last two entries would be unfilled, so the map is
    // given up.
    exact = leaves == raw->map_page_count;
  });
  if (loaded && exact) {
    // A borrowed pointer, not a reference; it also tells the destructor that there is a map to
    // drop.
    doc_ = raw;
    return;
  }
  if (loaded) (void)call([&](fz_context* ctx) { pdf_drop_page_tree(ctx, raw); });
}

PageTreeMap::~PageTreeMap() {
  if (doc_) (void)call([&](fz_context* ctx) { pdf_drop_page_tree(ctx, doc_); });
}

Result<bool> page_has_annotations(const PdfPage& page) {
  bool any = false;
  // The engine lists form fields apart from the other annotations, so both lists have to be asked.
  auto st = call([&](fz_context* ctx) { any = pdf_first_annot(ctx, page.raw()) || pdf_first_widget(ctx, page.raw()); });
  if (!st) return fail(std::move(st.error()));
  return any;
}

// Also serves a PdfPage passed as its base class, since the page pointer is the only state there
// is.
void release_page(EnginePage& page) { page = EnginePage(); }
void release_document(PdfDocument& doc) { doc = PdfDocument(); }
void release_document(EngineDocument& doc) { doc = EngineDocument(); }

Result<PdfDocument> document_of_page(const PdfPage& page) {
  pdf_document* doc = page.owner();
  if (!doc) return fail(BindingError::plain(BindingError::Kind::UnexpectedNullPtr));
  // The page only lends its document, and the new handle will drop a reference when it ends, so
  // one is added first. Both handles then share the engine document, but not the font cache or the
  // operation mark.
  fz_keep_document(current_context(), &doc->super);
  return PdfDocument(doc);
}

// Compares engine documents, not handles, so a page also passes with a second handle made by
// document_of_page. An empty page and an empty document compare equal too.
void check_page_ownership(const PdfPage& page, const PdfDocument& doc) {
  if (page.owner() != doc.raw()) {
    std::fputs("PdfPage ownership mismatch: the page is not attached to the provided PdfDocument\n", stderr);
    std::abort();
  }
}

// ---- saving ----------------------------------------------------------------

namespace {
pdf_write_options engine_options(const WriteOptions& o) {
  // Starts from the engine's defaults, so options that WriteOptions does not cover keep their
  // default values.
  pdf_write_options w = pdf_default_write_options;
  w.do_incremental = o.incremental;
  w.do_pretty = o.pretty;
  w.do_ascii = o.ascii;
  w.do_compress = o.compress;
  w.do_compress_images = o.compress_images;
  w.do_compress_fonts = o.compress_fonts;
  w.do_decompress = o.decompress;
  w.do_garbage = o.garbage;
  w.do_linear = o.linear;
  w.do_clean = o.clean;
  w.do_sanitize = o.sanitize;
  // The engine's default keeps an opened file's encryption. What we write is never
  // encrypted: the redacted copy of a protected original must open without its password
  // for the checks after saving and for whoever receives it.
  w.do_encrypt = PDF_ENCRYPT_NONE;
  return w;
}
}  // namespace

Status save_pdf_document(const PdfDocument& doc, std::string_view path, const WriteOptions& options) {
  auto p = to_c_string(path);
  if (!p) return fail(std::move(p.error()));
  const char* file = p->c_str();
  pdf_write_options w = engine_options(options);
  return call([&](fz_context* ctx) { pdf_save_document(ctx, doc.raw(), file, &w); });
}

Result<std::string> pdf_document_bytes(const PdfDocument& doc, const WriteOptions& options) {
  pdf_write_options w = engine_options(options);
  fz_buffer* buf = nullptr;
  auto st = call([&](fz_context* ctx) {
    buf = fz_new_buffer(ctx, 8192);
    fz_output* out = nullptr;
    // `out` is assigned inside fz_try and read after a possible longjmp; without fz_var the
    // cleanup could see its old null value and leak the output.
    fz_var(out);
    fz_try(ctx) {
      out = fz_new_output_with_buffer(ctx, buf);
      pdf_write_document(ctx, doc.raw(), out, &w);
      // Closing flushes what is still pending and can itself fail, so it belongs inside the try;
      // dropping alone would not finish the output.
      fz_close_output(ctx, out);
    }
    fz_always(ctx) { fz_drop_output(ctx, out); }
    fz_catch(ctx) {
      // No handle owns the buffer yet, so the failure path has to drop it here.
      fz_drop_buffer(ctx, buf);
      buf = nullptr;
      fz_rethrow(ctx);
    }
  });
  if (!st) return fail(std::move(st.error()));
  Buffer owned(detail::opaque(buf));
  return owned.bytes();
}

// ---- generic documents (import) --------------------------------------------

Result<EngineDocument> open_engine_document(const Buffer& bytes, std::string_view magic) {
  auto m = to_c_string(magic);
  if (!m) return fail(std::move(m.error()));
  const char* hint = m->c_str();
  // Borrowed from the caller's Buffer; the stream adds its own reference, so the caller may let go
  // of the Buffer once the document is open.
  fz_buffer* buf = detail::eng(bytes.raw());
  fz_document* doc = nullptr;
  auto st = call([&](fz_context* ctx) {
    fz_stream* stm = fz_open_buffer(ctx, buf);
    fz_try(ctx) { doc = fz_open_document_with_stream(ctx, hint, stm); }
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  if (!st) return fail(std::move(st.error()));
  return EngineDocument(doc);
}

Status layout_document(const EngineDocument& doc, float width, float height, float em) {
  return call([&](fz_context* ctx) {
    // Documents with a fixed layout succeed unchanged, even with a bad width or height, because
    // this comes before the size check.
    if (!fz_is_document_reflowable(ctx, doc.raw())) return;
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(width > 0) || !(height > 0)) detail::throw_generic(ctx, "invalid width or height");
    fz_layout_document(ctx, doc.raw(), width, height, em);
  });
}

// Both ends are included and the order follows the arguments: from 5 to 3 copies pages 5, 4, 3,
// and equal ends copy one page. An error on one page discards the whole result.
Result<PdfDocument> convert_pages_to_pdf(const EngineDocument& doc, int32_t from, int32_t to, int32_t rotation) {
  if (rotation % 90 != 0) return fail(BindingError::mupdf(kErrorGeneric, "rotation not multiple of 90"));
  auto out = new_pdf_document();
  if (!out) return out;
  pdf_document* dst = out->raw();
  fz_document* src = doc.raw();
  const int step = to >= from ? 1 : -1;
  for (int i = from;; i += step) {
    auto st = detail::call_on(dst, [&](fz_context* ctx) {
      fz_page* page = nullptr;
      fz_device* dev = nullptr;
      pdf_obj* resources = nullptr;
      fz_buffer* contents = nullptr;
      pdf_obj* page_obj = nullptr;
      // These pointers change inside the try and are read in the cleanup, so each needs fz_var to
      // keep its value across a longjmp.
      fz_var(page);
      fz_var(dev);
      fz_var(resources);
      fz_var(contents);
      fz_var(page_obj);
      fz_try(ctx) {
        page = fz_load_page(ctx, src, i);
        fz_rect box = fz_bound_page(ctx, page);
        dev = pdf_page_write(ctx, dst, box, &resources, &contents);
        fz_run_page(ctx, page, dev, fz_identity, nullptr);
        // Must come before the page is added: the resources and contents filled by the device are
        // complete only once it is closed.
        fz_close_device(ctx, dev);
        page_obj = pdf_add_page(ctx, dst, box, rotation, resources, contents);
        // Position -1 appends, so the output pages stand in the order in which the loop visits
        // them.
        pdf_insert_page(ctx, dst, -1, page_obj);
      }
      // Runs after success and failure. Whatever was not reached is still null, which the drop
      // functions accept.
      fz_always(ctx) {
        pdf_drop_obj(ctx, page_obj);
        fz_drop_buffer(ctx, contents);
        pdf_drop_obj(ctx, resources);
        fz_drop_device(ctx, dev);
        fz_drop_page(ctx, page);
      }
      fz_catch(ctx) { fz_rethrow(ctx); }
    });
    if (!st) return fail(std::move(st.error()));
    // Tested before the step, so `to` itself is converted and `i` never moves past it.
    if (i == to) break;
  }
  return out;
}

}  // namespace tw::pdf
