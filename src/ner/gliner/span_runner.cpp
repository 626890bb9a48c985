/*
 * Runs two span-scoring models through one shared path, with a SpanModel row supplying what
 * differs. run_span_model leases the loaded state, tokenises the labels once, then splits each
 * page into words and windows. For each window, run_window builds the token sequence and the span
 * grid, runs the session, and passes the logits through span_candidates and select_spans to make
 * hits. The label order, the slot order of the grid and the index arithmetic on the logits must
 * agree, since nothing but position links a score to its words and label.
 */
#include "ner/gliner/span_runner.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <tuple>

#include "base/format.hpp"
#include "base/text.hpp"
#include "models/manifest.hpp"
#include "models/onnx_runtime.hpp"
#include "models/paths.hpp"
#include "ner/run_steps.hpp"

namespace tw::ner::gliner {

namespace {

using detect::EntityHit;
using detect::HitsResult;

// Planning works to this budget, well below kPiiSequenceCap. The overflow check in run_window
// therefore fires only if the label prompt uses up the budget or a single character has more
// tokens than fit.
constexpr int64_t kPiiWindowTokens = 384;
constexpr size_t kPiiSequenceCap = 512;  // the encoder's position limit
// Longer than kMaxSpanWords, so that a run cut off at the end of one window can be scored whole in
// the next.
constexpr size_t kPiiOverlap = 24;
constexpr size_t kXlargeWindowWords = 1024;
constexpr size_t kXlargeOverlap = 32;
// Used as it stands, while build_state looks up the other frame ids in the tokeniser.
constexpr int64_t kXlargeCloseId = 1;

// Compared with lower-cased text, so entries must be lower case. Matching is by whole word:
// inflected forms and the "ae" or "ue" spellings need entries of their own.
constexpr std::string_view kNameStopwords[] = {
    "wir",      "mir",      "ich",       "sie",          "dir",       "mich",
    "uns",      "euch",     "er",        "es",           "du",        "deren",
    "dessen",   "ihnen",    "ihm",       "ihr",          "customer",  "client",
    "supplier", "borrower", "debtor",    "creditor",     "investor",  "kunde",
    "kunden",   "mandant",  "mitarbeiter", "versicherungsnehmer", "versicherungsnehmerin", "empfänger",
    "empfaenger", "absender", "investoren", "prüfer",    "pruefer",   "bewerber"};

// What tells the two span runners apart.
struct SpanModel {
  std::string_view key;      // error prefix and model folder
  std::string_view display;  // the model's name in the missing-file texts
  std::string_view model_file;
  std::string_view tokenizer_file;
  std::span<const LabelRow> labels;
  bool pii;  // "[CLS]"/"[SEP]" framing, token-budget windows, length cap, person filter
  const char* threshold_env;
};

const SpanModel kPiiModel{"gliner_pii",        "GLiNER-PII", "gliner_pii/model.onnx", "gliner_pii/tokenizer.json",
                          PII_LABELS,          true,         "VX_PII_THRESHOLD"};
const SpanModel kXlargeModel{"gliner",       "GLiNER", "gliner/model.onnx", "gliner/tokenizer.json",
                             GLINER_LABELS,  false,    "VX_GLINER_THRESHOLD"};

// The frame ids come from this tokeniser and are fed to this session, so the three belong together
// and must be replaced as one.
struct SpanState {
  std::unique_ptr<SubwordTokenizer> tokenizer;
  models::OnnxSession session;
  PromptFrame frame;
};

// A tokeniser error while running the first model reads "gliner_pii tokenize: " followed by the
// detail.
CommandError fail(const SpanModel& m, std::string_view step, std::string_view detail) {
  return CommandError::msg(format("{} {}: {}", m.key, step, detail));
}

std::expected<std::string, CommandError> verified_bytes(std::string_view relative, std::string_view missing_text) {
  auto path = models::resolve_model_path(relative);
  if (!path) return std::unexpected(CommandError::msg(std::string(missing_text)));
  return models::read_verified_model_bytes(*path, relative);
}

// Both files are read before anything is built, so a missing tokeniser is reported before time
// goes into creating the session. Any failure returns early and no partial state gets out.
std::expected<SpanState, CommandError> build_state(const SpanModel& m, const TokenizerFactory& tokenizers) {
  const auto t0 = std::chrono::steady_clock::now();
  auto model = verified_bytes(m.model_file,
                              format("{} model.onnx fehlt — Modelle laden oder Installer prüfen", m.display));
  if (!model) return std::unexpected(model.error());
  auto tok_bytes = verified_bytes(m.tokenizer_file,
                                  format("{} tokenizer.json fehlt — Modelle laden oder Installer prüfen", m.display));
  if (!tok_bytes) return std::unexpected(tok_bytes.error());

  const auto t1 = std::chrono::steady_clock::now();
  auto tokenizer = tokenizers(*tok_bytes);
  if (!tokenizer) return std::unexpected(fail(m, "tokenizer load", tokenizer.error()));
  if (!m.pii) prof_log("gliner tokenizer", t1);

  // The order here fixes the indices into `ids` used for the frame below; a token added or moved
  // must be followed there.
  std::vector<std::string_view> specials = {"<<ENT>>", "<<SEP>>"};
  if (m.pii) specials = {"[CLS]", "[SEP]", "<<ENT>>", "<<SEP>>"};
  std::vector<int64_t> ids;
  for (auto token : specials) {
    auto id = (*tokenizer)->token_id(token);
    if (!id) return std::unexpected(CommandError::msg(format("{}: {} not in vocab", m.key, token)));
    ids.push_back(*id);
  }
  PromptFrame frame;
  if (m.pii) {
    // The fields are open, ent, sep and close, while the lookup order was "[CLS]", "[SEP]",
    // "<<ENT>>", "<<SEP>>"; hence 0, 2, 3, 1.
    frame = PromptFrame{ids[0], ids[2], ids[3], ids[1]};
  } else {
    frame = PromptFrame{std::nullopt, ids[0], ids[1], kXlargeCloseId};
  }

  const auto t2 = std::chrono::steady_clock::now();
  auto session = models::build_entity_session(*model, format("ort load {} model", m.key));
  if (!session) return std::unexpected(session.error());
  if (!m.pii) {
    prof_log("gliner ort init+session", t2);
    prof_log("gliner session TOTAL", t0);
  }
  return SpanState{std::move(*tokenizer), std::move(*session), frame};
}

float runner_threshold(const SpanModel& m) {
  // Read once per process: a changed setting takes effect at the next start.
  static const float pii = threshold_from(std::getenv(kPiiModel.threshold_env));
  // Both settings are read on the first call, whichever model makes it.
  static const float xlarge = threshold_from(std::getenv(kXlargeModel.threshold_env));
  return m.pii ? pii : xlarge;
}

// One slot per model for the life of the process. The choice rests on the `pii` flag alone, as in
// runner_threshold, so a third model would need a slot and a threshold of its own.
detect::ModelSlot<SpanState>& slot_of(const SpanModel& m) {
  static detect::ModelSlot<SpanState> pii;
  static detect::ModelSlot<SpanState> xlarge;
  return m.pii ? pii : xlarge;
}

using SeenSpans = std::set<std::tuple<uint32_t, uint32_t, uint32_t>>;

// Scores one window and appends its hits. `label_ids` must hold one list per row of m.labels, in
// the same order. Candidates number words from the start of the window, but each PageWord carries
// page offsets, so nothing has to be shifted back.
std::expected<void, CommandError> run_window(const SpanModel& m, SpanState& state,
                                             const std::vector<std::vector<int64_t>>& label_ids,
                                             const ParsedPage& page, std::span<const PageWord> words, SeenSpans& seen,
                                             std::vector<EntityHit>& hits) {
  const size_t n = words.size();
  const size_t classes = m.labels.size();
  WindowSequence seq = window_sequence(state.frame, label_ids, words);
  if (m.pii) {
    if (auto overflow = pii_overflow(seq.input_ids.size())) return std::unexpected(CommandError::msg(*overflow));
  }
  // Taken before input_ids is moved into the tensor list, after which its size no longer counts.
  const auto len = static_cast<int64_t>(seq.input_ids.size());
  const auto span_count = static_cast<int64_t>(n * kMaxSpanWords);
  SpanInputs spans = span_inputs(n);
  std::vector<models::InputTensor> inputs;
  inputs.push_back({"input_ids", {1, len}, std::move(seq.input_ids)});
  // All ones, because a batch holds a single window and so has no padding.
  inputs.push_back({"attention_mask", {1, len}, std::vector<int64_t>(static_cast<size_t>(len), 1)});
  inputs.push_back({"words_mask", {1, len}, std::move(seq.words_mask)});
  inputs.push_back({"text_lengths", {1, 1}, std::vector<int64_t>{static_cast<int64_t>(n)}});
  inputs.push_back({"span_idx", {1, span_count, 2}, std::move(spans.span_idx)});
  inputs.push_back({"span_mask", {1, span_count}, models::BoolValues{std::move(spans.span_mask)}});
  static const std::vector<std::string> kOutputs = {"logits"};
  auto out = run_with_steps(state.session, inputs, kOutputs, m.pii ? kGlinerPiiSteps : kGlinerSteps);
  if (!out) return std::unexpected(out.error());
  const std::vector<float>& logits = out->front().data;
  const size_t expected = n * kMaxSpanWords * classes;
  // span_candidates indexes the logits without a bounds check, so the size must be right before it
  // is called. 100 words and 11 classes need 100 × 12 × 11 = 13200 values.
  if (logits.size() != expected) {
    return std::unexpected(CommandError::msg(
        format("{} logits shape mismatch: got {} f32, expected {} (= n_words {} × 12 × {} classes){}", m.key,
               logits.size(), expected, n, classes, m.pii ? "" : " — output-axis interpretation is off")));
  }

  for (const auto& c : select_spans(span_candidates(logits, n, classes, runner_threshold(m)))) {
    const PageWord& first = words[c.first];
    const PageWord& last = words[c.last];
    // Overlapping windows can find the same span twice; the first one stays, with its score. The
    // key uses page characters because window word numbers restart. Only an identical span of the
    // same class counts as seen.
    if (!seen.insert({first.start, last.end, c.cls}).second) continue;
    const std::string_view type = m.labels[c.cls].type;
    // Bytes cut the text, characters go into the hit. The cut includes the white space between the
    // words and any tokenless word that was dropped there.
    std::string text = page.text.substr(first.byte_start, last.byte_end - first.byte_start);
    if (m.pii && type == "name" && rejected_person(text)) continue;
    hits.push_back(EntityHit{std::string(type), std::move(text), page.page_number, first.start, last.end,
                             span_confidence(c.p)});
  }
  return {};
}

HitsResult run_span_model(const SpanModel& m, const ParseResult& parsed, detect::RunContext ctx,
                          const TokenizerFactory& tokenizers) {
  // The model is loaded even for a document without pages, so a missing file shows.
  auto lease = slot_of(m).acquire(ctx.cancel, [&] { return build_state(m, tokenizers); });
  if (!lease) return std::unexpected(std::move(lease.error()));
  // Valid only while `lease` is held, which is until the last page is done; the lambdas below
  // capture it by reference.
  SpanState& state = lease->state();

  std::vector<std::vector<int64_t>> label_ids;
  size_t label_tokens = 0;
  for (const auto& row : m.labels) {
    auto ids = state.tokenizer->ids(row.prompt);
    if (!ids) return std::unexpected(fail(m, "tokenize", ids.error()));
    label_tokens += ids->size();
    label_ids.push_back(std::move(*ids));
  }
  // The second model plans windows by word count, so its cap is unlimited and its words are not
  // cut.
  const int64_t cap = m.pii ? pii_token_cap(label_tokens) : std::numeric_limits<int64_t>::max();
  // A cap of zero or less, cast directly, could become a huge limit and switch the cutting off; 1
  // keeps it working.
  const size_t max_word_tokens = cap > 0 ? static_cast<size_t>(cap) : 1;
  const WordTokenizer tokenize = [&](std::string_view w) { return state.tokenizer->ids(w); };

  const std::vector<const ParsedPage*> pages = detect::runner_pages(parsed);
  return detect::run_page_frame(pages, ctx, false, [&](const ParsedPage& page, std::vector<EntityHit>& hits)
                                                       -> std::expected<void, CommandError> {
    auto words = tokenize_words(page.text, split_words(page.text), tokenize, max_word_tokens);
    if (!words) return std::unexpected(fail(m, "tokenize", words.error()));
    // A page without tokens is a success with no hits, and the model is not run for it.
    if (words->empty()) return {};
    std::vector<WordWindow> windows;
    if (m.pii) {
      std::vector<size_t> counts;
      for (const auto& w : *words) counts.push_back(w.ids.size());
      windows = budget_windows(counts, cap, kPiiOverlap);
    } else {
      windows = count_windows(words->size(), kXlargeWindowWords, kXlargeOverlap);
    }
    // Starts empty for each page, since character offsets begin again there.
    SeenSpans seen;
    for (const auto& win : windows) {
      // Tested before each window, so a long page can stop midway. The pointer may be null.
      if (ctx.cancel && ctx.cancel->load()) return std::unexpected(cancelled_error());
      std::span<const PageWord> window_words(words->data() + win.first, win.last - win.first);
      if (auto r = run_window(m, state, label_ids, page, window_words, seen, hits); !r) return r;
    }
    return {};
  });
}

}  // namespace

HitsResult run_gliner_pii(const ParseResult& parsed, detect::RunContext ctx, const TokenizerFactory& tokenizers) {
  return run_span_model(kPiiModel, parsed, ctx, tokenizers);
}

HitsResult run_gliner(const ParseResult& parsed, detect::RunContext ctx, const TokenizerFactory& tokenizers) {
  return run_span_model(kXlargeModel, parsed, ctx, tokenizers);
}

// Labels {7} and {8, 9} with words {20} and {21, 22} give open, ent, 7, ent, 8, 9, sep, 20, 21,
// 22, close. The mask is seven zeros, then 1, 2, 0, 0: later tokens of a word stay 0, like the
// prompt.
WindowSequence window_sequence(const PromptFrame& frame, const std::vector<std::vector<int64_t>>& label_ids,
                               std::span<const PageWord> words) {
  WindowSequence s;
  auto push = [&](int64_t id, int64_t mask) {
    s.input_ids.push_back(id);
    s.words_mask.push_back(mask);
  };
  if (frame.open) push(*frame.open, 0);
  for (const auto& ids : label_ids) {
    push(frame.ent, 0);
    for (int64_t id : ids) push(id, 0);
  }
  push(frame.sep, 0);
  // Words without tokens were dropped beforehand, so word j is the model's word j + 1.
  for (size_t j = 0; j < words.size(); ++j) {
    for (size_t t = 0; t < words[j].ids.size(); ++t) push(words[j].ids[t], t == 0 ? static_cast<int64_t>(j + 1) : 0);
  }
  push(frame.close, 0);
  return s;
}

// Every word gets 12 slots, even where a run would pass the last word; those stay (0, 0) with mask
// 0. For two words, slot 0 is (0, 0), slot 1 is (0, 1) and slot 12 is (1, 1).
SpanInputs span_inputs(size_t words) {
  SpanInputs in;
  in.span_idx.assign(words * kMaxSpanWords * 2, 0);
  in.span_mask.assign(words * kMaxSpanWords, 0);
  for (size_t w = 0; w < words; ++w) {
    for (size_t k = 0; k < kMaxSpanWords && w + k < words; ++k) {
      const size_t s = w * kMaxSpanWords + k;
      in.span_idx[2 * s] = static_cast<int64_t>(w);
      in.span_idx[2 * s + 1] = static_cast<int64_t>(w + k);
      in.span_mask[s] = 1;
    }
  }
  return in;
}

int64_t pii_token_cap(size_t label_tokens) {
  // P + T + 1 ≤ 384 with P = label tokens + 12 (the "<<ENT>>" markers and "<<SEP>>").
  const int64_t prompt = static_cast<int64_t>(label_tokens) + 12;
  return kPiiWindowTokens - 1 - prompt;
}

std::optional<std::string> pii_overflow(size_t sequence_length) {
  if (sequence_length <= kPiiSequenceCap) return std::nullopt;
  return format("gliner_pii chunk overflow: seq_len={} > {} (mDeBERTa position cap) — reduce chunk budget",
                sequence_length, kPiiSequenceCap);
}

std::vector<SpanCandidate> span_candidates(std::span<const float> logits, size_t words, size_t classes,
                                           float threshold) {
  std::vector<SpanCandidate> out;
  for (size_t w = 0; w < words; ++w) {
    for (size_t k = 0; k < kMaxSpanWords && w + k < words; ++k) {
      for (size_t c = 0; c < classes; ++c) {
        // The same slot order as in span_inputs, with the classes innermost. Word 2, k = 1, class
        // 3 of 11 is at (2 × 12 + 1) × 11 + 3 = 278.
        const float x = logits[(w * kMaxSpanWords + k) * classes + c];
        const float p = 1.0f / (1.0f + std::exp(-x));
        // Each class has its own sigmoid, so one run can pass for several labels; select_spans
        // later keeps one. A NaN fails the comparison and drops out, which keeps the sort there
        // well defined.
        if (p > threshold) {
          out.push_back({static_cast<uint32_t>(w), static_cast<uint32_t>(w + k), static_cast<uint32_t>(c), p});
        }
      }
    }
  }
  return out;
}

std::vector<SpanCandidate> select_spans(std::vector<SpanCandidate> candidates) {
  // Stable, so among equal probabilities the earlier start wins, then the shorter run, then the
  // lower class.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SpanCandidate& a, const SpanCandidate& b) { return a.p > b.p; });
  std::vector<SpanCandidate> kept;
  for (const auto& c : candidates) {
    // Only kept spans block others, whatever their class. With [2, 4] at 0.9, [4, 5] at 0.8 and
    // [5, 6] at 0.7, the second shares word 4 and goes, while the third stays.
    const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const SpanCandidate& k) {
      return k.first <= c.last && c.first <= k.last;
    });
    if (!overlaps) kept.push_back(c);
  }
  return kept;
}

bool rejected_person(std::string_view text) {
  const std::string t = text::to_lower(text::trim_white_space(text));
  if (t.empty()) return false;
  if (t.find_first_of("[]") != std::string::npos) return true;
  auto is_stopword = [](std::string_view w) {
    return std::find(std::begin(kNameStopwords), std::end(kNameStopwords), w) != std::end(kNameStopwords);
  };
  if (is_stopword(t)) return true;
  const auto words = text::split_white_space(t);
  // Only the opening word counts: "Kunde Müller" is rejected, "Müller Kunde" is not.
  return !words.empty() && is_stopword(words.front());
}

}  // namespace tw::ner::gliner
