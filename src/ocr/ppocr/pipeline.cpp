// The page pipeline: session pool, working image, detection run, and the assembly of
// the recognised boxes into page items.
#include <algorithm>
#include <cmath>
#include <limits>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <thread>

#include "base/format.hpp"
#include "base/task_pool.hpp"
#include "base/text.hpp"
#include "models/generation.hpp"
#include "models/manifest.hpp"
#include "models/onnx_runtime.hpp"
#include "models/paths.hpp"
#include "ocr/ppocr/crops.hpp"
#include "ocr/ppocr/memory_gate.hpp"
#include "ocr/ppocr/ppocr.hpp"

namespace tw::ocr::ppocr {

namespace {

constexpr std::array<float, 3> kDetMean{0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kDetStd{0.229f, 0.224f, 0.225f};

uint32_t round_u32(float v) {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;
  if (r >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

// One detection and one recognition session, built together and used by one call at a
// time; each with the name of its first output.
struct SessionPair {
  models::OnnxSession det;
  std::string det_output;
  models::OnnxSession rec;
  std::string rec_output;
};

// The pair of the current model generation, shared by every call: ONNX Runtime runs one
// session from several threads at once, and each session keeps the buffers of its
// largest run. A pair per OCR worker held that peak once per worker (about 500 MB for a
// page's detection), so the workers share one pair instead.
struct SessionPool {
  std::mutex mu;
  uint64_t generation = 0;             // guarded by mu
  std::shared_ptr<SessionPair> shared;  // guarded by mu
};

SessionPool& pool() {
  static SessionPool p;
  return p;
}

// Held from the runtime check through building both sessions, so that two calls that
// find the pool empty build one after the other.
std::mutex g_build_mu;
bool g_runtime_ready = false;  // guarded by g_build_mu

// PageMemoryGate lets one model run at a time whatever the number of workers, so a run
// may use every processor; the other workers' line-engine passes take their share while
// the runtime's threads wait without spinning (SessionMemory::Shared).
uint32_t session_threads() { return std::max(1u, usable_processors()); }

std::string first_output(const models::OnnxSession& s) {
  auto names = s.output_names();
  return names && !names->empty() ? names->front() : std::string();
}

std::expected<std::unique_ptr<SessionPair>, CommandError> build_pair() {
  auto det_path = models::resolve_model_path_sized(models::kPaddleDetModel, models::kPaddleDetBytes);
  if (!det_path)
    return std::unexpected(CommandError::msg("Paddle det.onnx fehlt — Modelle laden oder Installer prüfen"));
  auto det_bytes = models::read_verified_model_bytes(*det_path, models::kPaddleDetModel);
  if (!det_bytes) return std::unexpected(det_bytes.error());
  auto rec_path = models::resolve_model_path_sized(models::kPaddleRecModel, models::kPaddleRecBytes);
  if (!rec_path)
    return std::unexpected(CommandError::msg("Paddle rec.onnx fehlt — Modelle laden oder Installer prüfen"));
  auto rec_bytes = models::read_verified_model_bytes(*rec_path, models::kPaddleRecModel);
  if (!rec_bytes) return std::unexpected(rec_bytes.error());

  std::lock_guard lock(g_build_mu);
  if (!g_runtime_ready) {
    auto lib = models::onnx_runtime_path();
    if (!lib) return std::unexpected(CommandError::msg("no ort lib"));
    if (auto e = models::init_onnx_environment(*lib))
      return std::unexpected(CommandError::msg(format("ort init: {}", *e)));
    g_runtime_ready = true;
  }
  // Both models take a new input shape with every page and every batch, and draw on one
  // pool: one model run at a time (PageMemoryGate), so the pool holds the larger of a
  // detection's and a recognition batch's buffers, not their sum. A detection hands its
  // buffers back when it ends (see run_detection), each page's last recognition batch
  // those of the page's recognition (see recognition_runner).
  const uint32_t threads = session_threads();
  auto det = models::build_onnx_session(*det_bytes, threads, format("ort load model {}", det_path->string()),
                                       models::SessionMemory::Shared);
  if (!det) return std::unexpected(det.error());
  auto rec = models::build_onnx_session(*rec_bytes, threads, format("ort load model {}", rec_path->string()),
                                       models::SessionMemory::Shared);
  if (!rec) return std::unexpected(rec.error());
  std::string det_out = first_output(*det), rec_out = first_output(*rec);
  return std::make_unique<SessionPair>(
      SessionPair{std::move(*det), std::move(det_out), std::move(*rec), std::move(rec_out)});
}

// The shared pair for one call. A call keeps its pair to the end, also when the models
// are reinstalled meanwhile; the next call then builds the new generation's pair.
class Lease {
 public:
  static std::expected<Lease, CommandError> take() {
    const uint64_t g = models::model_generation();
    if (auto pair = pooled(g)) return Lease(std::move(pair));
    // Workers that start together wait for one build instead of each building a pair.
    static std::mutex fill;
    std::lock_guard filling(fill);
    if (auto pair = pooled(g)) return Lease(std::move(pair));
    auto built = build_pair();
    if (!built) return std::unexpected(built.error());
    std::shared_ptr<SessionPair> pair = std::move(*built);
    SessionPool& p = pool();
    std::lock_guard lock(p.mu);
    if (p.generation == g) p.shared = pair;
    return Lease(std::move(pair));
  }
  const SessionPair& operator*() const { return *pair_; }

 private:
  explicit Lease(std::shared_ptr<SessionPair> pair) : pair_(std::move(pair)) {}
  static std::shared_ptr<SessionPair> pooled(uint64_t g) {
    SessionPool& p = pool();
    std::lock_guard lock(p.mu);
    if (p.generation != g) {
      p.shared.reset();
      p.generation = g;
    }
    return p.shared;
  }
  std::shared_ptr<SessionPair> pair_;
};

// One model run with the pipeline's step texts: `step` "det" or "rec" followed by
// "tensor", "run", "no output" or "extract".
std::expected<std::vector<float>, CommandError> run_step(const models::OnnxSession& session, const std::string& output,
                                                         const char* step, std::vector<int64_t> shape,
                                                         std::vector<float> tensor, bool release = false) {
  if (output.empty()) return std::unexpected(CommandError::msg(format("{} no output", step)));
  const models::InputTensor in{"x", std::move(shape), std::move(tensor)};
  auto out = session.run_steps(std::span(&in, 1), std::span(&output, 1), release);
  if (!out) {
    switch (out.error().step) {
      case models::RunFailure::Step::Input:
        return std::unexpected(CommandError::msg(format("{} tensor: {}", step, out.error().text)));
      case models::RunFailure::Step::Run:
        return std::unexpected(CommandError::msg(format("{} run: {}", step, out.error().text)));
      case models::RunFailure::Step::Output:
        return std::unexpected(CommandError::msg(format("{} extract: {}", step, out.error().text)));
    }
  }
  if (out->empty()) return std::unexpected(CommandError::msg(format("{} no output", step)));
  return std::move(out->front().data);
}

// The detection's buffers go back to the system when it ends: left in the pool they were
// laid out for a detection, and the recognition batches that follow grew the pool beside
// them (about 100 MiB more at the peak of a page).
std::expected<std::vector<float>, CommandError> run_detection(const SessionPair& s, const RgbImage& resized) {
  return run_step(s.det, s.det_output, "det", {1, 3, resized.height, resized.width}, detection_tensor(resized),
                  /*release=*/true);
}

// Runs the page's `batches` recognition batches one by one, one batch of any worker at a
// time (beside line-engine passes). The last one hands the pool's free memory back:
// between two pages a worker reads with the line engine, which the pool's buffers would
// otherwise sit beside.
RecRun recognition_runner(const SessionPair& s, size_t batches) {
  return [&s, batches, done = size_t{0}](std::vector<float> tensor, std::array<int64_t, 4> shape) mutable
         -> std::expected<std::vector<float>, CommandError> {
    const bool last = ++done == batches;
    auto one = PageMemoryGate::batch();
    return run_step(s.rec, s.rec_output, "rec", {shape.begin(), shape.end()}, std::move(tensor), last);
  };
}

}  // namespace

bool paddle_models_available() {
  return models::resolve_model_path_sized(models::kPaddleDetModel, models::kPaddleDetBytes) &&
         models::resolve_model_path_sized(models::kPaddleRecModel, models::kPaddleRecBytes) &&
         models::onnx_runtime_path();
}

WorkingImage prepare_working_image(const RgbImage& page, float point_size) {
  WorkingImage w;
  w.page_width = page.width;
  w.page_height = page.height;
  RgbImage img = swap_red_blue(page);
  const uint32_t w0 = page.width, h0 = page.height;
  if (w0 == 0 || h0 == 0) {
    w.image = std::move(img);
    return w;
  }
  const float s = std::min({4000.0f / static_cast<float>(std::max(w0, h0)), std::min(2.0f * point_size, 1.0f), 1.0f});
  uint32_t w1 = w0, h1 = h0;
  if (s < 0.9999f) {
    w1 = std::max(1u, round_u32(static_cast<float>(w0) * s));
    h1 = std::max(1u, round_u32(static_cast<float>(h0) * s));
    img = resize_rgb_exact(img, w1, h1);
    w.rx = static_cast<double>(w0) / static_cast<double>(w1);
    w.ry = static_cast<double>(h0) / static_cast<double>(h1);
  }
  if (h1 < 31 || static_cast<float>(w1) / static_cast<float>(h1) > 8.0f) {
    const uint32_t h2 = std::max(h1, round_u32(2.0f * std::max(static_cast<float>(w1) * 0.125f, 30.0f)));
    w.top = (h2 - h1) / 2;
    RgbImage padded(w1, h2);
    std::copy(img.pixels.begin(), img.pixels.end(), padded.pixels.begin() + static_cast<ptrdiff_t>(w.top) * w1 * 3);
    img = std::move(padded);
  }
  w.image = std::move(img);
  return w;
}

std::array<uint32_t, 2> detection_input_size(uint32_t w2, uint32_t h2) {
  const uint32_t m = std::min(w2, h2);
  const float k = m <= 63 ? 64.0f / static_cast<float>(m) : 1.0f;
  const float nw = std::round(static_cast<float>(w2) * k);
  const float nh = std::round(static_cast<float>(h2) * k);
  const uint32_t width = std::max(32u, 32 * round_u32(nw * 0.03125f));
  const uint32_t height = std::max(32u, 32 * round_u32(nh * 0.03125f));
  return {width, height};
}

std::vector<float> detection_tensor(const RgbImage& resized) {
  const size_t plane = static_cast<size_t>(resized.width) * resized.height;
  std::vector<float> t(3 * plane, 0.0f);
  for (size_t i = 0; i < plane; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      t[c * plane + i] = (static_cast<float>(resized.pixels[i * 3 + c]) / 255.0f - kDetMean[c]) / kDetStd[c];
    }
  }
  return t;
}

void assemble_items(const std::vector<TextQuad>& boxes, const std::vector<RecognizedText>& texts,
                    const WorkingImage& work, uint32_t page_number, float point_size, PaddlePage& page) {
  const double max_x = std::max(0.0, static_cast<double>(work.page_width) - 1.0);
  const double max_y = std::max(0.0, static_cast<double>(work.page_height) - 1.0);
  std::vector<std::pair<TextItem, PaddleLine>> kept;
  for (size_t i = 0; i < boxes.size() && i < texts.size(); ++i) {
    if (texts[i].confidence < kMinRecConfidence) continue;
    std::string text = text::trim_white_space(texts[i].text);
    if (text.empty()) continue;
    PaddleLine line;
    double lo_x = std::numeric_limits<double>::max(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
    for (size_t c = 0; c < 4; ++c) {
      const Point2 p = boxes[i].corners[c];
      const double x = std::clamp(p.x * work.rx, 0.0, max_x);
      const double y = std::clamp((p.y - static_cast<double>(work.top)) * work.ry, 0.0, max_y);
      line.corners[c] = {x, y};
      lo_x = std::min(lo_x, x);
      hi_x = std::max(hi_x, x);
      lo_y = std::min(lo_y, y);
      hi_y = std::max(hi_y, y);
    }
    line.x = lo_x;
    line.y = lo_y;
    line.width = hi_x - lo_x;
    line.height = hi_y - lo_y;
    line.confidence = texts[i].confidence;
    line.text = text;
    TextItem item;
    item.text = std::move(text);
    item.x = static_cast<float>(lo_x) * point_size;
    item.y = static_cast<float>(lo_y) * point_size;
    item.width = static_cast<float>(hi_x - lo_x) * point_size;
    item.height = static_cast<float>(hi_y - lo_y) * point_size;
    item.page_number = page_number;
    kept.emplace_back(std::move(item), std::move(line));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.first.y < b.first.y) return true;
    if (b.first.y < a.first.y) return false;
    return a.first.x < b.first.x;
  });
  for (auto& [item, line] : kept) {
    page.items.push_back(std::move(item));
    page.lines.push_back(std::move(line));
  }
}

std::expected<PaddlePage, CommandError> paddle_ocr_page(const RgbImage& image, uint32_t page_number, float point_size) {
  auto lease = Lease::take();
  if (!lease) return std::unexpected(lease.error());
  const SessionPair& sessions = **lease;
  const auto& characters = rec_character_list();

  WorkingImage work = prepare_working_image(image, point_size);
  PaddlePage page;
  if (work.image.width == 0 || work.image.height == 0) return page;
  const auto [dw, dh] = detection_input_size(work.image.width, work.image.height);
  std::vector<TextQuad> boxes;
  {
    auto alone = PageMemoryGate::alone();
    // What the other steps freed goes back before the largest run of the pipeline: the
    // allocator keeps each worker's freed blocks for that worker otherwise.
    malloc_trim(0);
    auto map = run_detection(sessions, resize_rgb_exact(work.image, dw, dh));
    if (!map) return std::unexpected(map.error());
    boxes = extract_text_boxes(*map, dh, dw, work.image.height, work.image.width);
  }
  if (boxes.empty()) return page;
  std::vector<RgbImage> crops = crop_text_boxes(boxes, work.image);
  // The crops are all recognition needs of the page: the working image goes before the
  // recognition runs allocate theirs.
  std::vector<uint8_t>().swap(work.image.pixels);
  auto texts = recognize_crops(recognition_runner(sessions, (crops.size() + kRecBatch - 1) / kRecBatch), crops,
                               characters);
  std::vector<RgbImage>().swap(crops);
  if (!texts) return std::unexpected(texts.error());
  page.stats = summarize_recognition(*texts);
  assemble_items(boxes, *texts, work, page_number, point_size, page);
  return page;
}

}  // namespace tw::ocr::ppocr
