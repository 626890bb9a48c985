/*
 * Reads one PDF page at a time: the page is rasterised, read by one or both OCR engines, and its
 * words come back in points with a flag for doubtful results. A call copies the installed PP-OCR
 * engine, renders once, and renders again only when the line engine works at a higher resolution.
 * In the automatic route PP-OCR reads first and a quality check may end the page there; otherwise
 * the line engine's words are kept and PP-OCR fills the gaps between them. The installed engine is
 * a mutex-guarded global, so it must be registered before pages can use it.
 */
#include "ocr/cascade.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ocr/diagnostics.hpp"
#include "ocr/line_engine.hpp"
#include "ocr/ppocr/memory_gate.hpp"
#include "ocr/ppocr/ppocr.hpp"
#include "ocr/text_quality.hpp"
#include "pdfengine/context.hpp"
#include "pdfengine/document.hpp"
#include "pdfengine/pixmap.hpp"
#include "platform/environment.hpp"

namespace tw::ocr {

namespace {

// Upper limit of the PP-OCR rendering resolution: a request for 300 dpi is rendered at 144, one
// for 100 dpi stays at 100.
constexpr float kPaddleDpiCap = 144.0f;
// Compared with the variance of row and column ink sums on a copy whose longer side is 400 pixels.
// A variance of 10000 is a standard deviation of 100 per sum, a quarter of a grey level per pixel
// over a 400-pixel row.
constexpr double kFlatVariance = 10000.0;

std::mutex g_paddle_mutex;
std::optional<PpOcrEngine> g_paddle;  // guarded by g_paddle_mutex

// The installed PP-OCR pipeline when its models are present.
std::optional<PpOcrEngine> usable_paddle() {
  std::optional<PpOcrEngine> p;
  {
    // Only the copy is made under the lock. The callbacks run after it is released, so a slow
    // model check does not hold up other pages, and replacing the engine meanwhile cannot pull it
    // from under this page.
    std::lock_guard lock(g_paddle_mutex);
    p = g_paddle;
  }
  if (!p || !p->models_available || !p->read_page || !p->models_available()) return std::nullopt;
  return p;
}

// An unset variable gives an empty string, which callers treat like any value they do not
// recognise.
std::string env_lower_trimmed(const char* name) {
  auto v = platform::unicode_env(name);
  if (!v) return {};
  std::string s = text::trim_white_space(*v);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

const char* mode_name(OcrCascadeMode m) {
  switch (m) {
    case OcrCascadeMode::Off:
      return "Off";
    case OcrCascadeMode::Log:
      return "Log";
    case OcrCascadeMode::On:
      return "On";
  }
  return "Off";
}

// The rendered page as an 8-bit RGB image, or grey when only the line engine reads it: the
// engine reads grey, and a grey rendering is the grey of the RGB one at a third of the
// memory written and read.
std::expected<Image, CommandError> render_page(pdf::PdfDocument& doc, uint32_t index, float dpi, bool& empty,
                                               bool grey = false) {
  auto page = pdf::load_page(doc, static_cast<int32_t>(index));
  if (!page) return std::unexpected(CommandError::msg(format("ocr load page {}: {}", index, page.error().display())));
  // PDF space has 72 points to the inch, so 144 dpi is a scale of 2.
  auto pix = pdf::page_to_pixmap(*page, pdf::Matrix::scale(dpi / 72.0f),
                                 grey ? pdf::Colorspace::device_gray() : pdf::Colorspace::device_rgb());
  if (!pix) {
    pdf::release_page(*page);
    return std::unexpected(CommandError::msg(format("ocr rasterize page {}: {}", index, pix.error().display())));
  }
  Image img;
  const int32_t w = pix->width(), h = pix->height(), stride = pix->stride();
  // Set only once a pixmap exists, so callers start it at false and test the returned error first.
  // An empty page is a success with an empty image, not an error.
  empty = w <= 0 || h <= 0;
  std::expected<Image, CommandError> out = img;
  if (!empty) {
    auto samples = pix->samples();
    const int32_t channels = grey ? 1 : 3;
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(channels);
    if (samples.empty() || stride < 0 || pix->components() != channels || samples.size() < need ||
        static_cast<size_t>(stride) < static_cast<size_t>(w) * static_cast<size_t>(channels)) {
      out = std::unexpected(CommandError::msg("ocr image buffer from pixmap"));
    } else {
      img = Image::filled(static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(channels), 255);
      // Copied row by row because the pixmap's stride may be longer than the row's pixels, while
      // the image stores its rows without padding.
      for (int32_t y = 0; y < h; ++y)
        std::copy_n(samples.data() + static_cast<size_t>(y) * static_cast<size_t>(stride),
                    static_cast<size_t>(w) * static_cast<size_t>(channels), img.at(0, static_cast<uint32_t>(y)));
      out = std::move(img);
    }
  }
  // The samples belong to the pixmap, so it is released only after the copy; the failed-buffer and
  // empty cases pass through here as well.
  pdf::release_pixmap(*pix);
  pdf::release_page(*page);
  return out;
}

// Boxes that are apart or merely touch give 0. The sign of each side is tested before multiplying,
// since two negative sides would otherwise yield a positive area.
float overlap_area(const TextItem& a, const TextItem& b) {
  const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0.0f;
}

// Items whose text is only white space do not count, so a rotation cannot win on blank boxes.
size_t non_empty_items(const std::vector<TextItem>& items) {
  return static_cast<size_t>(std::count_if(items.begin(), items.end(),
                                           [](const TextItem& i) { return !text::trim_white_space(i.text).empty(); }));
}

// Wraps a PP-OCR read as the page result when no line engine words go with it. The flag is worked
// out before the items are moved away; force_uncertain marks a result that stands only because the
// other engine failed.
CascadePage paddle_only(PaddleRead p, bool force_uncertain) {
  bool uncertain = force_uncertain || ocr_result_uncertain(p.items, p.stats);
  return CascadePage{OcrPageResult{std::move(p.items), uncertain}, p.stats};
}

// The line engine's read of a page: the image given when it is already rendered at `dpi`,
// otherwise a rendering of its own.
std::expected<CascadePage, CommandError> line_read(pdf::PdfDocument& doc, uint32_t index, float dpi,
                                                   const LineEngine& line, const Image* rendered,
                                                   std::optional<float> noise) {
  const uint32_t page_number = index + 1;
  if (rendered) {
    // Beside other workers' reading, never beside a detection (its peak is the largest).
    auto beside = ppocr::PageMemoryGate::shared();
    // The noise ratio may be passed on here because it was measured on this very image. The
    // rendering made below is a different one, so none is passed there.
    auto r = line_engine_pass(line, *rendered, page_number, dpi, noise);
    if (!r) return std::unexpected(r.error());
    return CascadePage{std::move(*r), std::nullopt};
  }
  bool empty = false;
  auto image = render_page(doc, index, dpi, empty, true);
  if (!image) return std::unexpected(image.error());
  // A page without pixels counts as uncertain, because nothing was read that could vouch for it.
  if (empty) return CascadePage{OcrPageResult{{}, true}, std::nullopt};
  // Taken after the rendering and kept until the function returns, so only the reading itself runs
  // under the gate.
  auto beside = ppocr::PageMemoryGate::shared();
  auto r = line_engine_pass(line, *image, page_number, dpi);
  if (!r) return std::unexpected(r.error());
  return CascadePage{std::move(*r), std::nullopt};
}

// Runs PP-OCR on the rendering made at d, then decides whether the line engine has to read the
// page at dpi too. One failing engine does not fail the page: the other's result is kept, and an
// error is returned only when both fail.
std::expected<CascadePage, CommandError> automatic(pdf::PdfDocument& doc, uint32_t index, float dpi,
                                                   const LineEngine& line, const PpOcrEngine& paddle,
                                                   const Image& image, float d) {
  const uint32_t page_number = index + 1;
  // Size of one pixel in points: 0.5 at 144 dpi. It has to come from d, the resolution of this
  // image, and not from dpi, or every box would be scaled wrongly.
  const float s = 72.0f / d;
  auto P = paddle_page_with_rotation_retry(paddle, image, page_number, s);
  const OcrCascadeMode mode = ocr_cascade_mode();
  // Measured once per image: the quality reasons and the line engine share it when both
  // look at the same rendering.
  std::optional<float> noise;
  // In Off mode, or when PP-OCR failed, nothing is measured or logged and the line engine is
  // always run.
  if (mode != OcrCascadeMode::Off && P) {
    noise = noise_outlier_ratio(image);
    PaddleQuality q = paddle_quality_reasons(P->items, P->stats, *noise);
    std::string reasons = "[";
    for (size_t i = 0; i < q.reasons.size(); ++i) reasons += (i ? ", " : "") + q.reasons[i];
    reasons += "]";
    log::write_stderr(format(
        "[ocr-cascade] p{} mode={} skip_line_engine={} reasons={} items={} boxes={} dropped={} "
        "mean_conf={} dict_ratio={} tokens={} rotation={}",
        page_number, mode_name(mode), q.skip_line_engine, reasons, P->items.size(), P->stats.boxes, P->stats.dropped,
        fixed_decimals(P->stats.mean_confidence, 3), fixed_decimals(q.dictionary_ratio, 2), q.tokens, P->stats.rotation));
    // Log mode prints the same decision but still runs both engines; only On acts on it and saves
    // the line engine's pass.
    if (mode == OcrCascadeMode::On && q.skip_line_engine) return paddle_only(*P, false);
  }
  // The line engine reads at the full resolution; below the cap that is the same
  // rendering, which is then not made a second time.
  const bool same_rendering = d == dpi;
  auto L = line_read(doc, index, dpi, line, same_rendering ? &image : nullptr, same_rendering ? noise : std::nullopt);
  if (L && P) {
    CascadePage out = std::move(*L);
    // The line engine's words stay as they are and come first; PP-OCR items are appended after
    // them, not sorted into reading order. The page keeps the line engine's uncertainty flag,
    // while the PP-OCR statistics are attached even if no item was added.
    std::vector<TextItem> extra = paddle_items_beside(out.page.items, std::move(P->items));
    out.page.items.insert(out.page.items.end(), std::make_move_iterator(extra.begin()),
                          std::make_move_iterator(extra.end()));
    out.paddle = P->stats;
    return out;
  }
  if (L) {
    log::write_stderr(format("[ocr] p{} Paddle branch of auto failed, keeping the {} result: {}", page_number,
                             kLineEngineName, P.error().message()));
    return L;
  }
  if (P) {
    log::write_stderr(format("[ocr] p{} {} branch of auto failed, keeping the Paddle result: {}", page_number,
                             kLineEngineName, L.error().message()));
    // Forced uncertain, because the second reading that would have been set beside this one is
    // absent.
    return paddle_only(std::move(*P), true);
  }
  return std::unexpected(CommandError::msg(format("Beide OCR-Engines sind fehlgeschlagen ({}: {}; Paddle: {})",
                                                  kLineEngineName, L.error().message(), P.error().message())));
}

// Settles which engines take part and renders once to suit them. "auto" needs both engines' models
// to run both; without the line engine's models it falls through to PP-OCR alone, and without
// PP-OCR every setting ends at the line engine.
std::expected<CascadePage, CommandError> cascade(pdf::PdfDocument& doc, uint32_t index, float dpi,
                                                 const std::string& engine) {
  // A line engine that does not start (a missing, damaged or refused model file) fails the
  // page whatever the setting: reading on with PP-OCR alone would hide a refused model
  // from the user.
  auto line = init_ocr_engine();
  if (!line) return std::unexpected(line.error());
  const uint32_t page_number = index + 1;
  const std::optional<PpOcrEngine> paddle = usable_paddle();
  const bool paddle_setting = engine == "auto" || engine == "paddle";
  // The cap applies only when PP-OCR is usable and the setting asks for it; without PP-OCR, d
  // stays at dpi and the line engine reads at full resolution.
  const float d = paddle && paddle_setting ? std::min(dpi, kPaddleDpiCap) : dpi;
  const bool line_engine_only = engine == kLineEngineName || !paddle;
  bool empty = false;
  auto image = render_page(doc, index, d, empty, line_engine_only);
  if (!image) return std::unexpected(image.error());
  if (empty) return CascadePage{OcrPageResult{{}, true}, std::nullopt};

  if (engine == "auto" && paddle && ocr_models_available()) return automatic(doc, index, dpi, **line, *paddle, *image, d);
  if (line_engine_only) return line_read(doc, index, d, **line, &*image, std::nullopt);
  // The pointer-like access is valid because a missing PP-OCR engine has already returned through
  // the line engine branch. Besides "paddle", a setting that matches none of the known names also
  // arrives here, then without the resolution cap.
  auto P = paddle_page_with_rotation_retry(*paddle, *image, page_number, 72.0f / d);
  if (!P) return std::unexpected(P.error());
  return paddle_only(std::move(*P), false);
}

}  // namespace

std::vector<TextItem> paddle_items_beside(const std::vector<TextItem>& line_words, std::vector<TextItem> paddle_items) {
  // Two readings of the same ink give the same value twice in the page text, in two
  // spellings, and every detector then proposes it twice over one place. A PP-OCR box
  // adds text only where the line engine read (almost) nothing.
  constexpr float kReadShare = 0.3f;
  std::erase_if(paddle_items, [&](const TextItem& p) {
    const float area = p.width * p.height;
    // A box without positive area has no share to compute and is kept. The negated comparison also
    // catches NaN.
    if (!(area > 0)) return false;
    float covered = 0;
    // Overlaps are added word by word, so several short words can together cover one long box. For
    // a box of 100 by 10 points, words covering 400 square points remove it and words covering 200
    // leave it. Words that overlap each other count twice.
    for (const TextItem& w : line_words) covered += overlap_area(p, w);
    return covered >= kReadShare * area;
  });
  return paddle_items;
}

// A page already being read goes on with the copy it took; the change takes effect from the next
// page.
void set_pp_ocr_engine(std::optional<PpOcrEngine> engine) {
  std::lock_guard lock(g_paddle_mutex);
  g_paddle = std::move(engine);
}

std::expected<CascadePage, CommandError> ocr_page_cascade(pdf::PdfDocument& doc, uint32_t page_index, float dpi,
                                                          const std::string& engine) {
  // The result is held while the cache is emptied, so the cleanup also follows a page that
  // returned an error.
  auto page = cascade(doc, page_index, dpi, engine);
  // A scan's page image is decoded for its own page only, and the engine's shared cache
  // kept every decoded page up to its limit of a quarter gigabyte: a long scan grew by
  // each page's image until then.
  pdf::drop_unused_cache();
  return page;
}

// Unset and unrecognised values mean Off; "true", for instance, does not switch the cascade on.
OcrCascadeMode ocr_cascade_mode() {
  std::string v = env_lower_trimmed("VX_OCR_CASCADE");
  if (v == "log") return OcrCascadeMode::Log;
  if (v == "1" || v == "on") return OcrCascadeMode::On;
  return OcrCascadeMode::Off;
}

// Collects every ground for distrusting a PP-OCR read, and a single one is enough to call in the
// line engine. The limits are stricter than those of ocr_result_uncertain, as this decides on a
// second reading and not on the page's final flag.
PaddleQuality paddle_quality_reasons(const std::vector<TextItem>& items, const PaddleStats& stats, float noise) {
  PaddleQuality q;
  const std::string joined = join_item_texts(items);
  q.dictionary_ratio = dictionary_ratio(joined);
  q.tokens = count_ocr_tokens(joined);
  if (items.empty()) q.reasons.emplace_back("empty");
  if (stats.rotation != 0) q.reasons.emplace_back("rotated");
  if (q.tokens < 4) q.reasons.emplace_back("few_tokens");
  if (q.dictionary_ratio < 0.5f) q.reasons.emplace_back("low_dict_ratio");
  if (stats.mean_confidence < 0.85f) q.reasons.emplace_back("low_rec_conf");
  // The test for zero boxes avoids a division by zero. The limit itself still passes: 2 dropped of
  // 20 give 0.1 and no reason, 3 of 20 give 0.15 and one.
  if (stats.boxes != 0 && static_cast<float>(stats.dropped) / static_cast<float>(stats.boxes) > 0.1f)
    q.reasons.emplace_back("dropped_boxes");
  // More than one outlier pixel in a thousand, so over 1000 of them in a 1000 by 1000 image.
  if (noise > 0.001f) q.reasons.emplace_back("noisy");
  q.skip_line_engine = q.reasons.empty();
  return q;
}

bool ocr_result_uncertain(const std::vector<TextItem>& items, const PaddleStats& stats) {
  // A page read sideways is uncertain however good its text looks; one turned by 180° is still
  // judged by its words below.
  if (stats.rotation == 90 || stats.rotation == 270) return true;
  // No items is not a doubt in itself: a flat page that was skipped ends here as a certain empty
  // result.
  if (items.empty()) return false;
  const std::string joined = join_item_texts(items);
  if (count_ocr_tokens(joined) < 4 || dictionary_ratio(joined) < 0.15f) return true;
  // A quarter of the boxes may be lost: 5 of 20 still pass, 6 of 20 do not.
  return stats.boxes != 0 && static_cast<float>(stats.dropped) / static_cast<float>(stats.boxes) > 0.25f;
}

std::expected<PaddleRead, CommandError> paddle_page_with_rotation_retry(const PpOcrEngine& paddle, const Image& image,
                                                                        uint32_t page_number, float point_size) {
  auto [var_h, var_v] = projection_variances(image);
  const double larger = std::max(var_h, var_v);
  // Both directions must be flat. Ink spread evenly over the rows can still stand out in the
  // columns, and taking the larger variance keeps such a page. The skipped page returns an empty
  // read, not an error.
  if (larger < kFlatVariance) {
    log::write_stderr(
        format("[ocr] p{} flat page (var {}) - skip Paddle passes", page_number, fixed_decimals(larger, 0)));
    return PaddleRead{};
  }
  auto first = paddle.read_page(image, page_number, point_size);
  if (!first) return std::unexpected(first.error());
  // Rotation belongs to this function, not to the engine: 0 marks the upright pass, and the test
  // after the loop relies on it.
  first->stats.rotation = 0;
  // Any item ends the search, even one with blank text, so the three further passes are spent only
  // on pages that gave nothing.
  if (!first->items.empty()) return first;
  const std::string retry = env_lower_trimmed("VX_OCR_ROTATION_RETRY");
  if (retry == "false" || retry == "off" || retry == "0") return first;
  log::write_stderr(format("[ocr] p{} Paddle 0° pass empty — rotation retry (90/180/270°)", page_number));

  PaddleRead winner = std::move(*first);
  size_t best = non_empty_items(winner.items);
  for (int32_t rot : {90, 180, 270}) {
    auto r = paddle.read_page(rotate_quarter_turns(image, rot), page_number, point_size);
    // An error in a turned pass fails the whole read, even if an earlier turn had already found
    // words.
    if (!r) return std::unexpected(r.error());
    size_t n = non_empty_items(r->items);
    // Strictly more words are needed, so a tie keeps the earlier turn: counts of 12, 3 and 12 for
    // 90°, 180° and 270° choose 90°. Since best starts at 0, a turn without words never wins.
    if (n > best) {
      best = n;
      winner = std::move(*r);
      winner.stats.rotation = static_cast<int16_t>(rot);
    }
  }
  if (winner.stats.rotation == 0) {
    log::write_stderr(format("[ocr] p{} rotation retry: all orientations empty", page_number));
    return winner;
  }
  log::write_stderr(format("[ocr] p{} rotation retry: {}° won with {} words — mapping bboxes back", page_number,
                           winner.stats.rotation, winner.items.size()));
  // The boxes lie in the turned image's coordinates. Mapping them back takes the width and height
  // of the unturned image and the same point size the pass was given.
  winner.items = ppocr::map_items_from_rotation(std::move(winner.items), winner.stats.rotation, image.width,
                                                image.height, point_size);
  return winner;
}

// Packs the engines into callbacks for the parse core. The page callback hands on only the words
// and their flag; the PP-OCR statistics stay behind.
OcrBackend make_ocr_backend() {
  OcrBackend b;
  b.models_present = [] { return ocr_models_available(); };
  b.worker_count = [] { return ocr_worker_count(); };
  b.common_word = [](std::string_view lower_word) { return is_german_common_word(lower_word); };
  b.page_cascade = [](pdf::PdfDocument& doc, uint32_t index, float dpi,
                      const std::string& engine) -> std::expected<OcrPageResult, CommandError> {
    // A failure inside the engines becomes this page's error, never the end of the process.
    try {
      auto r = ocr_page_cascade(doc, index, dpi, engine);
      if (!r) return std::unexpected(r.error());
      return std::move(r->page);
    } catch (const std::exception& e) {
      return std::unexpected(CommandError::msg(format("ocr page {}: {}", index, e.what())));
    } catch (...) {
      return std::unexpected(CommandError::msg(format("ocr page {}: unknown failure", index)));
    }
  };
  return b;
}

PpOcrEngine installed_pp_ocr_engine() {
  PpOcrEngine engine;
  engine.models_available = [] { return ppocr::paddle_models_available(); };
  engine.read_page = [](const Image& image, uint32_t page_number,
                        float point_size) -> std::expected<PaddleRead, CommandError> {
    ppocr::RgbImage rgb(image.width, image.height);
    // The pipeline takes three channels. RGB data is copied whole, while a grey value is repeated
    // in all three.
    if (image.channels == 3) {
      rgb.pixels = image.data;
    } else {
      for (size_t i = 0, n = static_cast<size_t>(image.width) * image.height; i < n; ++i)
        for (size_t c = 0; c < 3; ++c) rgb.pixels[i * 3 + c] = image.data[i * image.channels + (image.channels == 1 ? 0 : c)];
    }
    auto page = ppocr::paddle_ocr_page(rgb, page_number, point_size);
    if (!page) return std::unexpected(page.error());
    return PaddleRead{std::move(page->items), page->stats};
  };
  return engine;
}

// PP-OCR is installed before the backend becomes the default, so the first page that comes through
// the backend already finds it.
void register_ocr_backend() {
  set_pp_ocr_engine(installed_pp_ocr_engine());
  set_default_ocr_backend(make_ocr_backend());
}

}  // namespace tw::ocr
