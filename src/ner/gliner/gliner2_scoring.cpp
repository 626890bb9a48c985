// From a window's encoder output to hits: span representations, the count head (run for
// its failure only), the scorer, and the greedy decoding.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/format.hpp"
#include "base/log.hpp"
#include "ner/gliner/gliner2.hpp"
#include "ner/run_steps.hpp"

namespace tw::ner::gliner {

namespace {

CommandError g2(std::string text) { return CommandError::msg(std::move(text)); }

// Writes only the first fields × words × 8 values, the block gliner2_decode reads: 8800 floats for
// 11 fields and 100 words. Like the input dump, it happens at most once per process.
void dump_scores(std::span<const float> scores, size_t fields, size_t words) {
  static std::atomic<bool> claimed{false};
  const char* path = std::getenv("VX_GLINER2_DUMP_SCORES");
  if (!path || claimed.exchange(true)) return;
  const size_t count = fields * words * kGliner2Widths;
  std::string text;
  char buf[64];
  for (size_t i = 0; i < count && i < scores.size(); ++i) {
    const int len = std::snprintf(buf, sizeof buf, "%.5f,", static_cast<double>(scores[i]));
    // snprintf returns the length it wanted to write, so the clamp keeps append within the buffer.
    if (len > 0) text.append(buf, static_cast<size_t>(std::min<int>(len, sizeof buf - 1)));
  }
  write_private_dump(path, text);
  log::write_stderr(format("[gliner2] dumped span_scores[0] ({} floats, M={}, words={}, W={}) -> {}", count, fields,
                           words, kGliner2Widths, path));
}

}  // namespace

// The variable is read on the first call only; changing it later in the process has no effect.
float gliner2_threshold() {
  static const float value = threshold_from(std::getenv("VX_GLINER2_THRESHOLD"));
  return value;
}

// Slot s with extra width w is pair s × 8 + w: s = 3, w = 2 is pair 26, so entries 52 and 53 hold
// 3 and 5. Pairs that would run past slot 511 keep the zero fill, which leaves the table at its
// full fixed size.
std::vector<int64_t> gliner2_span_table() {
  std::vector<int64_t> table(kGliner2WordSlots * kGliner2Widths * 2, 0);
  for (size_t s = 0; s < kGliner2WordSlots; ++s) {
    for (size_t w = 0; w < kGliner2Widths && s + w < kGliner2WordSlots; ++w) {
      const size_t pair = s * kGliner2Widths + w;
      table[2 * pair] = static_cast<int64_t>(s);
      table[2 * pair + 1] = static_cast<int64_t>(s + w);
    }
  }
  return table;
}

// Rows come out in the order of `positions`. Nothing is checked here: each position must lie
// within the table, as the caller's size check on the hidden states ensures. With width 768,
// position 2 copies values 1536 to 2303.
std::vector<float> gather_rows(std::span<const float> table, size_t width, std::span<const size_t> positions) {
  std::vector<float> rows;
  rows.reserve(positions.size() * width);
  for (size_t p : positions) {
    auto row = table.subspan(p * width, width);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  return rows;
}

// Collects every span that reaches the threshold, then keeps the best of each group that collides.
// With n = 10, field 2, start word 3 and w = 1, the score is read at (2 × 10 + 3) × 8 + 1 = 185
// and the span covers words 3 and 4.
std::vector<Gliner2Span> gliner2_decode(std::span<const float> scores, size_t fields, std::span<const PageWord> words,
                                        float threshold) {
  const size_t n = words.size();
  std::vector<Gliner2Span> candidates;
  for (size_t f = 0; f < fields; ++f) {
    for (size_t s = 0; s < n; ++s) {
      // w counts the words after the first, so a span has at most 8 words and never leaves the
      // window.
      for (size_t w = 0; w < kGliner2Widths && s + w < n; ++w) {
        const float score = scores[(f * n + s) * kGliner2Widths + w];
        if (score >= threshold) {  // NaN never is
          candidates.push_back({words[s].start, words[s + w].end, static_cast<uint32_t>(f), score, words[s].byte_start,
                                words[s + w].byte_end});
        }
      }
    }
  }
  // Stable, so equal scores keep the order they were collected in: lower field first, then earlier
  // start, then shorter span.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Gliner2Span& a, const Gliner2Span& b) { return a.score > b.score; });
  std::vector<Gliner2Span> kept;
  for (const auto& c : candidates) {
    // Ends are exclusive: 10–15 and 15–20 are both kept, while 10–16 and 15–20 collide and the
    // lower score is dropped, whatever its field.
    const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Gliner2Span& k) {
      return k.start < c.end && c.start < k.end;
    });
    if (!overlaps) kept.push_back(c);
  }
  return kept;
}

// Chains the three heads: word vectors become span representations, the count head runs, and the
// scorer compares the spans with the field vectors. Hits are appended only after all three have
// succeeded, so a failed window adds nothing.
std::expected<void, CommandError> gliner2_score_window(Gliner2Runtime& rt, const Gliner2Window& window,
                                                       const ParsedPage& page, Gliner2Seen& seen,
                                                       std::vector<detect::EntityHit>& hits) {
  const size_t H = rt.hidden;
  const size_t n = std::min(window.words.size(), kGliner2WordSlots);
  const size_t M = window.special.size();
  // Without at least one "[E]" behind the "[P]", or without words, there is nothing to score, and
  // that counts as success.
  if (M < 2 || n == 0) return {};
  const size_t F = M - 1;
  // A word is represented by the vector of its first token alone.
  const std::vector<float> words_emb = gather_rows(window.hidden, H, window.word_first.first(n));
  const std::vector<float> special_emb = gather_rows(window.hidden, H, window.special);

  // The head is fed a fixed 512 word slots, so the slots behind the n real words are filled with
  // zeros.
  std::vector<float> token_embeddings(kGliner2WordSlots * H, 0.0f);
  std::copy(words_emb.begin(), words_emb.end(), token_embeddings.begin());
  std::vector<models::InputTensor> rep_in;
  rep_in.push_back(
      {"token_embeddings", {1, static_cast<int64_t>(kGliner2WordSlots), static_cast<int64_t>(H)},
       std::move(token_embeddings)});
  rep_in.push_back({"span_idx", {1, static_cast<int64_t>(kGliner2WordSlots * kGliner2Widths), 2},
                    gliner2_span_table()});
  static const std::vector<std::string> kRepOut = {"span_rep"};
  auto rep = run_with_steps(rt.span_rep, rep_in, kRepOut, kGliner2SpanRepSteps);
  if (!rep) return std::unexpected(rep.error());
  std::vector<float>& rep_values = rep->front().data;
  const size_t need = n * kGliner2Widths * H;
  if (rep_values.size() < need) {
    return std::unexpected(g2(format("gliner2 span_rep short: got {}, need {}", rep_values.size(), need)));
  }
  // Keeps the rows of the n real words and drops those of the padded slots. The size check above
  // makes sure this only shrinks; growing would add zero rows unnoticed.
  rep_values.resize(need);

  // Its answer is not used; a failure still ends the call, as a broken model file would.
  std::vector<models::InputTensor> count_in;
  count_in.push_back({"p_token_emb", {1, static_cast<int64_t>(H)},
                      std::vector<float>(special_emb.begin(), special_emb.begin() + static_cast<ptrdiff_t>(H))});
  static const std::vector<std::string> kCountOut = {"count_logits"};
  if (auto count = run_with_steps(rt.count_pred, count_in, kCountOut, kGliner2CountPredSteps); !count) {
    return std::unexpected(count.error());
  }

  std::vector<models::InputTensor> score_in;
  score_in.push_back({"span_rep",
                      {static_cast<int64_t>(n), static_cast<int64_t>(kGliner2Widths), static_cast<int64_t>(H)},
                      std::move(rep_values)});
  // Skips row 0, the "[P]" vector, so that row f here is the f-th "[E]" and scorer fields line up
  // with PII_LABELS.
  score_in.push_back({"field_embs", {static_cast<int64_t>(F), static_cast<int64_t>(H)},
                      std::vector<float>(special_emb.begin() + static_cast<ptrdiff_t>(H), special_emb.end())});
  static const std::vector<std::string> kScoreOut = {"span_scores"};
  auto scored = run_with_steps(rt.scorer, score_in, kScoreOut, kGliner2ScorerSteps);
  if (!scored) return std::unexpected(scored.error());
  const std::vector<float>& scores = scored->front().data;
  // The scorer answers with one block per possible count, 20 in all. For F = 11 and n = 100 that
  // is 176000 floats, of which decoding reads the first 8800.
  const size_t need_scores = kGliner2MaxCount * F * n * kGliner2Widths;
  if (scores.size() < need_scores) {
    return std::unexpected(g2(format("gliner2 span_scores short: got {}, need {} (max_count {}, M {}, words {}, W {})",
                                     scores.size(), need_scores, kGliner2MaxCount, F, n, kGliner2Widths)));
  }
  dump_scores(scores, F, n);

  for (const auto& span : gliner2_decode(scores, F, window.words.first(n), gliner2_threshold())) {
    if (span.field >= PII_LABELS.size()) continue;
    // The key leaves out the score, so a span found again in the overlap keeps the confidence of
    // the window that reported it first.
    if (!seen.insert({span.start, span.end, span.field}).second) continue;
    // The text is cut by byte offsets while the hit carries character offsets; the two drift apart
    // after any multi-byte character.
    hits.push_back(detect::EntityHit{std::string(PII_LABELS[span.field].type),
                                     page.text.substr(span.byte_start, span.byte_end - span.byte_start), page.page_number,
                                     span.start, span.end, span_confidence(span.score)});
  }
  return {};
}

}  // namespace tw::ner::gliner
