/*
 * Turns one page image into words placed in PDF points. A process-wide engine, cached under a
 * mutex, holds the checked model bytes, and a thread that reads builds its own Tesseract instance
 * from them. For a page, control runs from grey copy through optional median filter, projection
 * variances, reading with a flip test and skew estimate to a possible second reading of the
 * straightened image. Boxes then travel back in reverse order: first out of the deskewed image,
 * then out of the quarter turn, then from pixels to points. Doubts met on the way are gathered in
 * one `uncertain` flag that leaves with the result.
 */
#include "ocr/line_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "models/generation.hpp"
#include "models/manifest.hpp"
#include "models/paths.hpp"
#include "ocr/diagnostics.hpp"
#include "ocr/tesseract_library.hpp"

namespace tw::ocr {

namespace {

// Compared with the larger of the two projection variances; below it the page counts as flat and
// gets no orientation reading.
constexpr double kFlatVariance = 10000.0;
// Relative gap between the variances below which the text axis is undecided: 100000 against 75000
// gives 0.25, a tie; against 60000 it gives 0.4, a decision.
constexpr double kAxisTie = 0.3;
// One outlier per thousand pixels; the median filter runs only above this share.
constexpr float kDenoiseThreshold = 0.001f;
// A first reading is accepted without a flip test only if it reaches this ratio and kAcceptTokens
// together, so a few lucky hits on a nearly empty page do not settle the direction.
constexpr float kAcceptRatio = 0.5f;
constexpr uint32_t kAcceptTokens = 4;
// The flipped reading has to beat the first by more than 5 %: against 0.40, a ratio of 0.43 wins
// and 0.41 does not.
constexpr float kFlipWins = 1.05f;
constexpr float kDirectionTie = 0.05f;
// A winner below this dictionary ratio is still returned, but marked as doubtful.
constexpr float kWeakReading = 0.15f;
constexpr float kDeskewMin = 0.5f;
// Skews beyond this are left as they are. Between kSkewDoubt and this bound the page is
// straightened and still flagged uncertain.
constexpr float kDeskewMax = 15.0f;
constexpr float kSkewDoubt = 12.0f;
// The language Tesseract is told for the recognition model.
constexpr const char* kRecognitionLanguage = "deu";

// A Tesseract model file: a count of components followed by one 64-bit offset per
// component (−1 for an absent one), every present offset inside the file.
std::expected<void, std::string> check_traineddata(std::string_view bytes, bool needs_line_recogniser) {
  // The size must be known to cover the count before it is copied out; memcpy is used because the
  // bytes carry no alignment guarantee.
  if (bytes.size() < 4) return std::unexpected("file too short");
  int32_t entries = 0;
  std::memcpy(&entries, bytes.data(), 4);
  // The LSTM recogniser is component 17 of Tesseract's model files.
  constexpr int32_t kLstmComponent = 17;
  // Rejecting zero and negative counts first keeps the cast to size_t below from turning them into
  // huge table sizes.
  if (entries <= 0 || entries > 64) return std::unexpected("not a traineddata file");
  if (bytes.size() < 4 + 8 * static_cast<size_t>(entries)) return std::unexpected("truncated component table");
  bool any = false;
  bool lstm = false;
  for (int32_t i = 0; i < entries; ++i) {
    int64_t offset = 0;
    std::memcpy(&offset, bytes.data() + 4 + 8 * static_cast<size_t>(i), 8);
    if (offset == -1) continue;
    // With 24 entries the table ends at byte 196, so 196 is the smallest offset accepted; one
    // equal to the file size is refused, since no byte lies there.
    if (offset < 4 + 8 * static_cast<int64_t>(entries) || offset >= static_cast<int64_t>(bytes.size()))
      return std::unexpected(format("component {} outside the file", i));
    any = true;
    if (i == kLstmComponent) lstm = true;
  }
  if (!any) return std::unexpected("no components");
  // A table with fewer than 18 entries cannot hold component 17, so it fails here as well when a
  // recogniser is required.
  if (needs_line_recogniser && !lstm) return std::unexpected("no line recogniser");
  return {};
}

std::mutex g_cache_mutex;
std::shared_ptr<const LineEngine> g_cached;  // guarded by g_cache_mutex
// Starts at 1 because 0 is the id of a thread slot that has not been filled yet.
std::atomic<uint64_t> g_next_engine_id{1};

// This thread's Tesseract instance and the engine it was built from.
struct ThreadInstance {
  uint64_t engine_id = 0;
  std::unique_ptr<TesseractInstance> tess;
};
thread_local ThreadInstance t_instance;

// Returns a pointer owned by this thread's slot. It stays valid until the same thread asks for
// another engine, so it must not be stored or handed to another thread.
std::expected<TesseractInstance*, CommandError> thread_instance(const LineEngine& engine) {
  if (t_instance.tess && t_instance.engine_id == engine.id) return t_instance.tess.get();
  // The old instance goes before the new one starts, so the two do not coexist in memory. If the
  // start fails, the slot stays empty and the next call tries again, whatever id it still carries.
  t_instance.tess.reset();
  auto tess = TesseractInstance::start(engine.recognition_bytes, kRecognitionLanguage);
  if (!tess) return std::unexpected(CommandError::msg(format("ocr engine init: {}", tess.error())));
  t_instance.tess = std::move(*tess);
  t_instance.engine_id = engine.id;
  return t_instance.tess.get();
}

std::expected<std::string, CommandError> verified_model_bytes(const std::string& relative) {
  auto path = models::resolve_model_path(relative);
  if (!path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string name = relative.substr(relative.rfind('/') + 1);
    return std::unexpected(CommandError::msg(format("OCR {} fehlt — Modelle laden oder Installer prüfen", name)));
  }
  return models::read_verified_model_bytes(*path, relative);
}

std::string joined_text(const std::vector<TextLine>& lines) { return join_line_words(lines); }

// Float to int conversion is undefined outside the target range, so the limits are tested first.
// INT32_MAX becomes 2147483648 as a float, hence `>=` and not `>`.
int32_t saturate(float v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<float>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// A word box of the deskewed image mapped back onto the image before deskewing.
PixelWord undo_deskew(PixelWord w, float theta, const Image& before, const Image& after) {
  const float W1 = static_cast<float>(before.width), H1 = static_cast<float>(before.height);
  const float W2 = static_cast<float>(after.width), H2 = static_cast<float>(after.height);
  // A tilted box has no axis-aligned counterpart, so its four corners are mapped and their
  // bounding box is taken; the result can be somewhat larger than the word.
  float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
  float max_x = -min_x, max_y = -min_x;
  for (auto [cx, cy] : {std::pair{w.left, w.top}, {w.right, w.top}, {w.left, w.bottom}, {w.right, w.bottom}}) {
    auto [x, y] = unrotate_point(static_cast<float>(cx), static_cast<float>(cy), theta, W2, H2, W1, H1);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  const float left = std::max(0.0f, min_x);
  const float top = std::max(0.0f, min_y);
  const int32_t l = saturate(std::round(left));
  const int32_t t = saturate(std::round(top));
  // The size is rounded by itself and not as a difference of rounded edges: 10.4 to 20.6 gives
  // left 10, width 10 and right 20. Clipping uses the unrounded values, and a box wholly outside
  // the image ends with size 0, not a negative one.
  const int32_t width = saturate(std::round(std::max(0.0f, std::min(W1, max_x) - left)));
  const int32_t height = saturate(std::round(std::max(0.0f, std::min(H1, max_y) - top)));
  w.left = l;
  w.top = t;
  w.right = l + width;
  w.bottom = t + height;
  return w;
}

// A box of the image turned by `rot` clockwise, on the page image (W × H).
PixelWord undo_quarter_turn(PixelWord w, int32_t rot, int32_t W, int32_t H) {
  const int32_t l = w.left, t = w.top, r = w.right, b = w.bottom;
  int32_t x = l, y = t, width = r - l, height = b - t;
  if (rot == 90) {
    x = t;
    y = H - r;
    width = b - t;
    height = r - l;
  } else if (rot == 180) {
    x = W - r;
    y = H - b;
  } else if (rot == 270) {
    x = W - b;
    y = l;
    width = b - t;
    height = r - l;
  }
  w.left = x;
  w.top = y;
  w.right = x + width;
  w.bottom = y + height;
  return w;
}

}  // namespace

std::string line_engine_detection_model() {
  return "ocr/text-detection" + std::string(models::kLineEngineModelExtension);
}
std::string line_engine_recognition_model() {
  return "ocr/text-recognition" + std::string(models::kLineEngineModelExtension);
}

bool ocr_models_available() {
  return models::resolve_model_path(line_engine_detection_model()).has_value() &&
         models::resolve_model_path(line_engine_recognition_model()).has_value();
}

std::expected<std::shared_ptr<const LineEngine>, CommandError> init_ocr_engine() {
  // Read before the model bytes: if the generation moves on during loading, the engine carries the
  // older number and the next call builds a new one.
  const uint64_t generation = models::model_generation();
  // Held through loading and the trial start, so threads arriving together wait for one creation
  // instead of each doing it.
  std::lock_guard lock(g_cache_mutex);
  if (g_cached && g_cached->generation == generation) return g_cached;

  auto detection = verified_model_bytes(line_engine_detection_model());
  if (!detection) return std::unexpected(detection.error());
  auto recognition = verified_model_bytes(line_engine_recognition_model());
  if (!recognition) return std::unexpected(recognition.error());

  // The detection bytes are dropped after this check; the engine keeps the recognition bytes
  // alone.
  if (auto ok = check_traineddata(*detection, false); !ok)
    return std::unexpected(CommandError::msg(format("load detection model: {}", ok.error())));
  if (auto ok = check_traineddata(*recognition, true); !ok)
    return std::unexpected(CommandError::msg(format("load recognition model: {}", ok.error())));

  auto engine = std::make_shared<LineEngine>();
  engine->id = g_next_engine_id.fetch_add(1);
  engine->generation = generation;
  engine->recognition_bytes = std::move(*recognition);
  // Building this thread's instance proves that the engine starts from these bytes.
  if (auto tess = thread_instance(*engine); !tess) return std::unexpected(tess.error());
  // Stored last, so a failure above leaves the cache as it was. Callers still holding the previous
  // engine keep it alive through their shared_ptr.
  g_cached = engine;
  return g_cached;
}

std::expected<std::vector<TextLine>, CommandError> read_text_lines(const LineEngine& engine, const Image& image,
                                                                   float dpi) {
  // Tesseract gets a bare pointer and the dimensions, so a buffer shorter than those dimensions
  // promise has to be refused here. Widening to size_t first avoids a 32-bit overflow of the
  // product.
  if (image.width == 0 || image.height == 0 || image.data.size() < size_t{image.width} * image.height * image.channels)
    return std::unexpected(CommandError::msg("ocr image source: empty image"));
  auto tess = thread_instance(engine);
  if (!tess) return std::unexpected(tess.error());
  // Tesseract reads grey; handing it grey saves it a colour copy of the page.
  Image grey;
  if (image.channels != 1) grey = to_grey(image);
  const Image& input = image.channels != 1 ? grey : image;
  // The resolution is rounded and kept within 70 to 2400, so 50 is passed as 70. This affects the
  // hint alone; box coordinates remain pixels of `image`.
  auto lines = (*tess)->read_lines(input.data.data(), input.width, input.height, input.channels,
                                   std::clamp(static_cast<int>(std::lround(dpi)), 70, 2400));
  if (!lines) return std::unexpected(CommandError::msg(format("ocr recognize_text: {}", lines.error())));
  return std::move(*lines);
}

std::vector<PixelWord> words_of_lines(const std::vector<TextLine>& lines) {
  std::vector<PixelWord> words;
  for (const auto& line : lines) {
    if (!line) continue;
    PixelWord cur;
    bool open = false;
    // Closes the open word, dropping one made of nothing but white space. The reset after the move
    // is needed because `cur` is used again for the next word; with no open word, as after
    // repeated spaces, nothing is added.
    auto flush = [&] {
      if (open && !text::trim_white_space(cur.text).empty()) words.push_back(std::move(cur));
      cur = PixelWord{};
      open = false;
    };
    for (const LineChar& c : *line) {
      // The box of a space is left out of the union, so a word does not reach into the gap beside
      // it.
      if (c.ch == U' ') {
        flush();
        continue;
      }
      if (!open) {
        cur.left = c.left, cur.top = c.top, cur.right = c.right, cur.bottom = c.bottom;
        open = true;
      } else {
        cur.left = std::min(cur.left, c.left);
        cur.top = std::min(cur.top, c.top);
        cur.right = std::max(cur.right, c.right);
        cur.bottom = std::max(cur.bottom, c.bottom);
      }
      text::append_utf8(cur.text, c.ch);
    }
    // Ends the last word of the line, so that it cannot merge with the first word of the next.
    flush();
  }
  return words;
}

std::expected<OrientedLines, CommandError> ocr_with_orientation(const LineEngine& engine, const Image& image,
                                                                int32_t base, float dpi) {
  // The boxes in the returned lines refer to the image turned by the returned `rotation`, not to
  // `image`; the caller has to map them back.
  auto first =
      base == 90 ? read_text_lines(engine, rotate_quarter_turns(image, 90), dpi) : read_text_lines(engine, image, dpi);
  if (!first) return std::unexpected(first.error());
  const std::string first_text = joined_text(*first);
  const float r1 = dictionary_ratio(first_text);
  if (r1 >= kAcceptRatio && count_ocr_tokens(first_text) >= kAcceptTokens)
    return OrientedLines{std::move(*first), base, false};

  // Turned from the source in one step: base 90 goes straight to 270, and base 0 to 180.
  Image flipped_image = rotate_quarter_turns(image, base == 90 ? 270 : 180);
  auto flipped = read_text_lines(engine, flipped_image, dpi);
  if (!flipped) return std::unexpected(flipped.error());
  const float r2 = dictionary_ratio(joined_text(*flipped));
  // The 0.01 floor avoids dividing by zero; two readings without a dictionary hit give 0 and count
  // as a tie. For 0.40 and 0.41 the gap is about 0.024, also a tie.
  const bool tie = std::fabs(r1 - r2) / std::max(std::max(r1, r2), 0.01f) < kDirectionTie;
  if (r2 > kFlipWins * r1) return OrientedLines{std::move(*flipped), base + 180, tie || r2 < kWeakReading};
  return OrientedLines{std::move(*first), base, tie || r1 < kWeakReading};
}

std::expected<OcrPageResult, CommandError> line_engine_pass(const LineEngine& engine, const Image& image,
                                                            uint32_t page_number, float dpi,
                                                            std::optional<float> measured_noise) {
  // The engine reads grey; every measure, filter and turn below works on one grey copy
  // instead of converting the page again at each step.
  Image grey_copy;
  if (image.channels != 1) grey_copy = to_grey(image);
  // I, B and C are references to the newest stage of the page. The images they may point to are
  // declared in this scope and must outlive them.
  const Image& I = image.channels != 1 ? grey_copy : image;
  Image denoised;
  const float noise = measured_noise ? *measured_noise : noise_outlier_ratio(I);
  if (noise > kDenoiseThreshold) {
    log::write_stderr(
        format("[denoise] p{} noise_outliers={} ⇒ 3×3 median pre-pass", page_number, fixed_decimals(noise, 4)));
    denoised = median3x3_grey(I);
  }
  const Image& B = noise > kDenoiseThreshold ? denoised : I;

  // Rows of upright text alternate between ink and gaps, which makes the row sums vary more;
  // sideways text does the same to the column sums.
  auto [var_h, var_v] = projection_variances(B);
  const double t = std::max(var_h, var_v);
  const bool flat = t < kFlatVariance;
  const bool axis_tie = std::fabs(var_h - var_v) / std::max(t, 1.0) < kAxisTie;
  const bool sideways = var_v > var_h;

  std::vector<TextLine> lines;
  int32_t best_rot = 0;
  bool dir_tie = false;
  bool uncertain = false;
  // No reading takes place here, so a flat page yields words only if the deskew branch below reads
  // it.
  if (flat) {
    uncertain = true;
  } else if (axis_tie) {
    auto read = read_text_lines(engine, B, dpi);
    if (!read) return std::unexpected(read.error());
    lines = std::move(*read);
    uncertain = true;
  } else {
    // A quarter-turned outcome stays uncertain even when the flip test was clear.
    auto read = ocr_with_orientation(engine, B, sideways ? 90 : 0, dpi);
    if (!read) return std::unexpected(read.error());
    lines = std::move(read->lines);
    best_rot = read->rotation;
    dir_tie = read->dir_tie;
    uncertain = dir_tie || best_rot == 90 || best_rot == 270;
  }

  // The page turned upright (no copy when it already is).
  Image turned;
  if (best_rot != 0) turned = rotate_quarter_turns(B, best_rot);
  const Image& C = best_rot != 0 ? turned : B;
  const float theta = estimate_skew(C);
  if (std::fabs(theta) > kSkewDoubt) uncertain = true;
  std::vector<PixelWord> words;
  if (std::fabs(theta) >= kDeskewMin && std::fabs(theta) <= kDeskewMax) {
    // The earlier lines only served to find the direction; the straightened image is read afresh,
    // without another flip test. Its boxes are mapped back onto C, the upright page before
    // deskewing.
    const Image D = rotate_grey_by_degrees(C, theta);
    auto read = read_text_lines(engine, D, dpi);
    if (!read) return std::unexpected(read.error());
    for (PixelWord& w : words_of_lines(*read)) words.push_back(undo_deskew(std::move(w), theta, C, D));
  } else {
    words = words_of_lines(lines);
  }

  OcrPageResult result;
  // Points per pixel from the unclamped `dpi`, which must be above zero: at 300 dpi the factor is
  // 0.24, and pixel 300 lands at 72 points.
  const float scale = 72.0f / dpi;
  for (PixelWord& w : words) {
    PixelWord p =
        undo_quarter_turn(std::move(w), best_rot, static_cast<int32_t>(I.width), static_cast<int32_t>(I.height));
    result.items.push_back(TextItem{std::move(p.text), static_cast<float>(p.left) * scale,
                                    static_cast<float>(p.top) * scale, static_cast<float>(p.right - p.left) * scale,
                                    static_cast<float>(p.bottom - p.top) * scale, page_number, 0, 0});
  }
  log::write_stderr(format(
      "[orient] p{} var_h={} var_v={} sideways={} flat={} axis_tie={} best_rot={} theta={}° dir_tie={} uncertain={}",
      page_number, fixed_decimals(var_h, 0), fixed_decimals(var_v, 0), sideways, flat, axis_tie, best_rot,
      (theta >= 0 ? "+" : "") + fixed_decimals(theta, 2), dir_tie, uncertain));
  result.uncertain = uncertain;
  return result;
}

}  // namespace tw::ocr
