/*
 * Runs GLiNER2 over a parsed document and returns hits for all its pages. run_gliner2 takes the
 * loaded runtime from a shared slot, tokenizes the schema once, then cuts each page into words and
 * packs those into overlapping windows under the token cap. Each window is put behind the schema
 * and encoded by run_window, which hands the hidden states to gliner2_score_window for scoring.
 * The set of spans already seen lasts for one page, while the hit list grows over the whole
 * document. An error or a cancel ends the call without returning the hits gathered so far.
 */
#include "ner/gliner/gliner2.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "models/manifest.hpp"
#include "models/paths.hpp"
#include "ner/run_steps.hpp"

namespace tw::ner::gliner {

namespace {

using detect::EntityHit;
using detect::HitsResult;

constexpr size_t kSequenceCap = 511;

struct ModelFile {
  std::string_view relative;
  std::string_view missing;
};
// The order is fixed: build_runtime reads entries 0 to 3 as the four sessions and entry 4 as the
// tokenizer, by index.
constexpr ModelFile kFiles[] = {
    {"gliner2/encoder.onnx", "gliner2/encoder.onnx fehlt — Modelle laden oder Installer prüfen"},
    {"gliner2/span_rep.onnx", "gliner2/span_rep.onnx fehlt"},
    {"gliner2/count_pred.onnx", "gliner2/count_pred.onnx fehlt"},
    {"gliner2/scorer.onnx", "gliner2/scorer.onnx fehlt"},
    {"gliner2/tokenizer.json", "gliner2/tokenizer.json fehlt"},
};

std::expected<Gliner2Runtime, CommandError> build_runtime(const TokenizerFactory& tokenizers) {
  const auto t0 = std::chrono::steady_clock::now();
  // Every file is proven before anything is loaded.
  std::vector<std::string> bytes;
  for (const auto& f : kFiles) {
    auto path = models::resolve_model_path(f.relative);
    if (!path) return std::unexpected(CommandError::msg(std::string(f.missing)));
    auto proven = models::read_verified_model_bytes(*path, f.relative);
    if (!proven) return std::unexpected(proven.error());
    bytes.push_back(std::move(*proven));
  }

  const auto t1 = std::chrono::steady_clock::now();
  // The tokenizer comes before the sessions, so a vocabulary without the special tokens fails
  // before four models are built.
  auto tokenizer = tokenizers(bytes[4]);
  if (!tokenizer) return std::unexpected(CommandError::msg(format("gliner2 tokenizer load: {}", tokenizer.error())));
  // The window budget counts every token of a word, so ids must come back whole. The factory is a
  // parameter, and another one may hand over a tokenizer that still truncates.
  if (auto r = (*tokenizer)->disable_truncation(); !r) {
    return std::unexpected(CommandError::msg(format("gliner2 truncation disable: {}", r.error())));
  }
  int64_t ids[5] = {};
  const std::string_view specials[] = {"[P]", "[E]", "[C]", "[R]", "[SEP_TEXT]"};
  for (size_t i = 0; i < 5; ++i) {
    auto id = (*tokenizer)->token_id(specials[i]);
    if (!id) return std::unexpected(CommandError::msg(format("gliner2: {} not in vocab", specials[i])));
    ids[i] = *id;
  }
  prof_log("gliner2 tokenizer", t1);

  const auto t2 = std::chrono::steady_clock::now();
  // Same order as the first four rows of kFiles, so that bytes[i] and the name in the error text
  // belong together.
  const std::string_view session_names[] = {"encoder", "span_rep", "count_pred", "scorer"};
  std::vector<models::OnnxSession> sessions;
  for (size_t i = 0; i < 4; ++i) {
    auto s = models::build_entity_session(bytes[i], format("ort load gliner2/{}", session_names[i]));
    if (!s) return std::unexpected(s.error());
    sessions.push_back(std::move(*s));
  }
  prof_log("gliner2 ort init+4 sessions", t2);
  prof_log("gliner2 session TOTAL", t0);
  // Filled by position, so the order must follow the fields of Gliner2Runtime. The five ids share
  // one type, and swapping two of them would still compile.
  return Gliner2Runtime{std::move(*tokenizer),
                        std::move(sessions[0]),
                        std::move(sessions[1]),
                        std::move(sessions[2]),
                        std::move(sessions[3]),
                        kGliner2Hidden,
                        ids[0],
                        ids[1],
                        ids[2],
                        ids[3],
                        ids[4]};
}

// A function-local static gives one slot per process, created on first use, so later runs share
// it.
detect::ModelSlot<Gliner2Runtime>& runtime_slot() {
  static detect::ModelSlot<Gliner2Runtime> slot;
  return slot;
}

std::string id_list(std::span<const int64_t> v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
  return out + "]";
}
std::string id_list(std::span<const size_t> v) {
  std::vector<int64_t> w(v.begin(), v.end());
  return id_list(std::span<const int64_t>(w));
}

// Writes at most one dump per process. The flag is claimed only when the variable is set, because
// the path test comes first and short-circuits the exchange.
void dump_input_ids(std::span<const int64_t> ids, std::span<const size_t> first, std::span<const size_t> special,
                    int64_t sep_text_id) {
  static std::atomic<bool> claimed{false};
  const char* path = std::getenv("VX_GLINER2_DUMP");
  if (!path || claimed.exchange(true)) return;
  write_private_dump(path, format(R"({"ids":{},"word_first_pos":{},"schema_special_pos":{},"sep_text_id":{},"seq_len":{}})",
                                  id_list(ids), id_list(first), id_list(special), sep_text_id, ids.size()));
  log::write_stderr(format("[gliner2] dumped combined input_ids -> {}", path));
}

// The schema opens every window's sequence, so the positions in `special` hold unchanged for the
// whole window and need no shift.
struct Schema {
  std::vector<int64_t> ids;
  std::vector<size_t> special;  // positions of "[P]", "[E]", "[C]", "[R]"
};

// Special positions are searched by id after tokenizing, because a label may become several tokens
// and the index of a piece then says nothing about its position.
std::expected<Schema, CommandError> tokenize_schema(const Gliner2Runtime& rt) {
  Schema s;
  for (const auto& piece : gliner2_schema_pieces()) {
    auto ids = rt.tokenizer->ids(piece);
    if (!ids) return std::unexpected(CommandError::msg(format("gliner2 schema tokenize '{}': {}", piece, ids.error())));
    s.ids.insert(s.ids.end(), ids->begin(), ids->end());
  }
  for (size_t i = 0; i < s.ids.size(); ++i) {
    const int64_t id = s.ids[i];
    if (id == rt.p_id || id == rt.e_id || id == rt.c_id || id == rt.r_id) s.special.push_back(i);
  }
  return s;
}

std::expected<void, CommandError> run_window(Gliner2Runtime& rt, const Schema& schema, std::span<const PageWord> words,
                                             const ParsedPage& page, Gliner2Seen& seen, std::vector<EntityHit>& hits) {
  if (words.empty()) return {};
  std::vector<int64_t> ids = schema.ids;
  ids.push_back(rt.sep_text_id);
  std::vector<size_t> first;
  for (const auto& w : words) {
    // The position is noted before the word's ids are appended. With a 60-token schema the
    // separator sits at 60 and the first word at 61; if that word has 3 tokens, the next starts at
    // 64.
    first.push_back(ids.size());
    ids.insert(ids.end(), w.ids.begin(), w.ids.end());
  }
  // Has to run before `ids` is moved into the input tensor below; the length is taken before the
  // move for the same reason.
  dump_input_ids(ids, first, schema.special, rt.sep_text_id);

  const auto len = static_cast<int64_t>(ids.size());
  std::vector<models::InputTensor> inputs;
  inputs.push_back({"input_ids", {1, len}, std::move(ids)});
  // A window is sent alone and without padding, so every position is attended to.
  inputs.push_back({"attention_mask", {1, len}, std::vector<int64_t>(static_cast<size_t>(len), 1)});
  static const std::vector<std::string> kOutputs = {"last_hidden_state"};
  auto out = run_with_steps(rt.encoder, inputs, kOutputs, kGliner2EncoderSteps);
  if (!out) return std::unexpected(out.error());
  const std::vector<float>& hidden = out->front().data;
  // The scoring step cuts rows out of this buffer by position without a bounds check, so the size
  // must match exactly: 511 tokens × 768 give 392448 floats.
  const size_t expected = static_cast<size_t>(len) * rt.hidden;
  if (hidden.size() != expected) {
    return std::unexpected(CommandError::msg(format("gliner2 hidden shape mismatch: got {} f32, expected {} (= seq {} × H {})",
                                                    hidden.size(), expected, len, rt.hidden)));
  }
  // The window only borrows the hidden states, positions and words, which stay alive here until
  // scoring returns.
  return gliner2_score_window(rt, Gliner2Window{hidden, first, schema.special, words}, page, seen, hits);
}

}  // namespace

// The order of the "[E]" entries defines the field numbers: field f is row f of PII_LABELS, and
// scoring relies on that to turn a field back into a type.
std::vector<std::string> gliner2_schema_pieces() {
  std::vector<std::string> pieces = {"(", "[P]", "entities", "("};
  for (const auto& row : PII_LABELS) {
    pieces.emplace_back("[E]");
    pieces.emplace_back(row.prompt);
  }
  pieces.emplace_back(")");
  pieces.emplace_back(")");
  return pieces;
}

// Signed on purpose of the subtraction: a schema of 60 tokens leaves 450, while one of 600 gives
// -90 instead of wrapping round to a huge size.
int64_t gliner2_token_cap(size_t schema_tokens) {
  // schema + "[SEP_TEXT]" + words ≤ 511
  return static_cast<int64_t>(kSequenceCap) - static_cast<int64_t>(schema_tokens) - 1;
}

HitsResult run_gliner2(const ParseResult& parsed, detect::RunContext ctx, const TokenizerFactory& tokenizers) {
  // The lease must live until the end of the run, since `rt` refers to the state it holds.
  // build_runtime is handed over as a callback for the slot to load with.
  auto lease = runtime_slot().acquire(ctx.cancel, [&] { return build_runtime(tokenizers); });
  if (!lease) return std::unexpected(std::move(lease.error()));
  Gliner2Runtime& rt = lease->state();
  auto schema = tokenize_schema(rt);
  if (!schema) return std::unexpected(std::move(schema.error()));
  const int64_t cap = gliner2_token_cap(schema->ids.size());
  // Only the model sees lower case; hit texts are cut from page.text and keep their original
  // letters.
  const WordTokenizer tokenize = [&](std::string_view w) { return rt.tokenizer->ids(text::to_lower(w)); };

  std::vector<EntityHit> hits;
  const auto total = static_cast<uint32_t>(parsed.pages.size());
  for (uint32_t i = 0; i < total; ++i) {
    if (ctx.cancel && ctx.cancel->load()) return std::unexpected(cancelled_error());
    emit_work_progress(ctx.progress, "detect-ner", i + 1, total, "KI-Modell (gliner2)");
    const ParsedPage& page = parsed.pages[i];
    // A cap of zero or less becomes 1 here, because casting a negative value to size_t would lift
    // the limit altogether.
    auto words = tokenize_words(page.text, split_words(page.text), tokenize, cap > 0 ? static_cast<size_t>(cap) : 1);
    if (!words) return std::unexpected(CommandError::msg(format("gliner2 tokenize: {}", words.error())));
    std::vector<size_t> counts;
    for (const auto& w : *words) counts.push_back(w.ids.size());
    // Offsets start again on each page, so the set does too. Within a page it is shared, because
    // words in the overlap are scored in two windows and could be reported twice.
    Gliner2Seen seen;
    for (const auto& win : budget_windows(counts, cap, kGliner2Overlap)) {
      // Checked per window as well as per page, so a long page does not hold up a cancel.
      if (ctx.cancel && ctx.cancel->load()) return std::unexpected(cancelled_error());
      std::span<const PageWord> window_words(words->data() + win.first, win.last - win.first);
      if (auto r = run_window(rt, *schema, window_words, page, seen, hits); !r) return std::unexpected(r.error());
    }
  }
  return hits;
}

}  // namespace tw::ner::gliner
