/*
 * Finds names, addresses and birth dates in page text with a BERT token classifier. Each page is
 * split into overlapping windows of word pieces, each window is run through the model, and its
 * rows of label scores are grouped into entities with character positions. Hits of all windows of
 * a page are then reduced to the widest of each type before they join the result. The tokenizer
 * and session sit in one static slot that run_ner leases for the length of a call.
 */
#include "ner/bert_ner.hpp"

#include <algorithm>
#include <cmath>

#include "base/format.hpp"
#include "base/text.hpp"
#include "models/onnx_runtime.hpp"
#include "models/paths.hpp"
#include "ner/label_scores.hpp"
#include "ner/model_files.hpp"
#include "ner/run_steps.hpp"

namespace tw::ner {

namespace {

// Word pieces per model input: 510 ids with "[CLS]" and "[SEP]"; windows overlap by 64
// pieces as the other token runners' do.
constexpr size_t kMaxIds = 510;
constexpr size_t kWindowStride = 64;

struct BertNerRuntime {
  Tokenizer tokenizer;
  models::OnnxSession session;
};

std::expected<BertNerRuntime, CommandError> build_runtime() {
  auto vocab = verified_model_bytes("ner/vocab.txt", "NER vocab.txt fehlt — Modelle laden oder Installer prüfen");
  if (!vocab) return std::unexpected(vocab.error());
  auto model = verified_model_bytes("ner/model.onnx", "NER model.onnx fehlt — Modelle laden oder Installer prüfen");
  if (!model) return std::unexpected(model.error());
  // The vocabulary's place is shown and logged as text; a folder name that is not UTF-8
  // is refused rather than shown garbled.
  if (auto path = models::resolve_model_path("ner/vocab.txt"); path && !text::is_valid_utf8(path->native())) {
    return std::unexpected(CommandError::msg("vocab path utf8"));
  }
  auto tokenizer = Tokenizer::from_bert_vocab(*vocab);
  if (!tokenizer) return std::unexpected(CommandError::msg(format("vocab load: {}", tokenizer.error().message())));
  // Text beyond the first window is not lost: the tokenizer delivers it as further windows in
  // `overflowing`, which ner_page runs one by one.
  if (auto r = tokenizer->set_truncation(Truncation{kMaxIds, kWindowStride}); !r) {
    return std::unexpected(CommandError::msg(format("vocab load: {}", r.error().message())));
  }
  auto session = models::build_entity_session(*model, "ort load model");
  if (!session) return std::unexpected(session.error());
  return BertNerRuntime{std::move(*tokenizer), std::move(*session)};
}

// Byte offset → character offset of every byte position of `text` (and its end).
std::vector<size_t> char_index(std::string_view text) {
  // For "aé1", whose bytes are a, C3, A9 and 1, the table is 0, 1, 2, 2, 3. A position inside a
  // character maps to the character after it, and the last entry is the character count.
  std::vector<size_t> out(text.size() + 1);
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    out[i] = n;
    // UTF-8 continuation bytes have the form 10xxxxxx; only the other bytes start a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  }
  out[text.size()] = n;
  return out;
}

std::expected<void, CommandError> ner_page(BertNerRuntime& rt, const ParsedPage& page,
                                           std::vector<detect::EntityHit>& hits) {
  auto encoding = rt.tokenizer.encode(page.text, true);
  if (!encoding) return std::unexpected(CommandError::msg(format("tokenize: {}", encoding.error().message())));
  const std::vector<size_t> chars = char_index(page.text);
  // Collected apart from `hits`, so a window that fails leaves the caller's list as it was.
  std::vector<detect::EntityHit> found;
  auto run_window = [&](const Encoding& w) -> std::expected<void, CommandError> {
    // Each window is a batch of one, so all three inputs have the shape 1 by n.
    const auto n = static_cast<int64_t>(w.size());
    std::vector<models::InputTensor> inputs{
        {"input_ids", {1, n}, std::vector<int64_t>(w.ids.begin(), w.ids.end())},
        {"attention_mask", {1, n}, std::vector<int64_t>(w.attention_mask.begin(), w.attention_mask.end())},
        {"token_type_ids", {1, n}, std::vector<int64_t>(w.type_ids.begin(), w.type_ids.end())},
    };
    static const std::vector<std::string> kOutputs{"logits"};
    auto out = run_with_steps(rt.session, inputs, kOutputs, kBertNerSteps);
    if (!out) return std::unexpected(out.error());
    auto window_hits = bert_window_hits(page, chars, w, (*out)[0].data);
    found.insert(found.end(), window_hits.begin(), window_hits.end());
    return {};
  };
  // The encoding is itself the first window; only the later ones are in `overflowing`.
  if (auto r = run_window(*encoding); !r) return r;
  for (const Encoding& w : encoding->overflowing)
    if (auto r = run_window(w); !r) return r;
  // An entity in the shared part of two windows comes out once; one cut by a window's
  // edge gives way to its whole form from the next window.
  std::vector<detect::EntityHit> kept = widest_of_each_type(
      std::move(found), [](const detect::EntityHit& h) -> const std::string& { return h.sensitivity_type; },
      [](const detect::EntityHit& h) { return h.confidence; });
  hits.insert(hits.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  return {};
}

}  // namespace

// "B-PER" and "I-PER" both give "name". Labels without a prefix and bodies not listed here give
// nothing, and groups under such labels are dropped later.
std::optional<std::string_view> bert_label_type(std::string_view label) {
  if (label.size() < 2 || !(label.starts_with("B-") || label.starts_with("I-"))) return std::nullopt;
  const std::string_view body = label.substr(2);
  if (body == "PER") return "name";
  if (body == "LOC") return "address";
  if (body == "DATE") return "birth_date";
  return std::nullopt;
}

std::vector<detect::EntityHit> bert_window_hits(const ParsedPage& page, std::span<const size_t> char_of_byte,
                                                const Encoding& window, std::span<const float> logits) {
  constexpr size_t kLabels = std::size(kNerLabels);
  // The scores lie flat, one row of kLabels values per token; an incomplete last row is ignored by
  // the division.
  const size_t rows = logits.size() / kLabels;
  const size_t page_chars = char_of_byte.empty() ? 0 : char_of_byte.back();
  struct Group {
    size_t label;
    size_t start, end;  // characters
    float sum;
    uint32_t count;
  };
  std::vector<detect::EntityHit> out;
  std::optional<Group> open;
  // Decoded to one unit per character, so character positions can cut the text directly.
  const std::u32string all = text::to_u32(page.text);
  // Ends the open group and turns it into a hit, unless its label has no type or its range is
  // empty. Calling it with no open group does nothing.
  auto close = [&] {
    if (!open) return;
    const Group g = *open;
    open.reset();
    const auto type = bert_label_type(kNerLabels[g.label]);
    if (!type) return;
    const size_t s = std::min(g.start, page_chars), e = std::min(g.end, page_chars);
    if (g.start >= e) return;
    // The mean probability over the group's tokens. clamp lets a NaN through, which is why it is
    // tested again where the confidence is computed.
    const float mean = std::clamp(g.sum / static_cast<float>(g.count), 0.0f, 1.0f);
    detect::EntityHit h;
    h.sensitivity_type = std::string(*type);
    h.text = text::to_utf8(std::u32string_view(all).substr(s, e - s));
    h.page_number = page.page_number;
    h.start = static_cast<uint32_t>(s);
    h.end = static_cast<uint32_t>(e);
    // Maps the mean to 60 to 95 and cuts the fraction: 0.5 gives 77.5, stored as 77. A NaN counts
    // as 0, because converting it to an integer is undefined.
    h.confidence = static_cast<uint16_t>(60.0f + 35.0f * (std::isnan(mean) ? 0.0f : mean));
    out.push_back(std::move(h));
  };
  for (size_t i = 0; i < rows; ++i) {
    // Special tokens, empty ranges and rows beyond the window have no text of their own; they end
    // an open group just as label 0 does.
    const bool has_range = i < window.size() && window.special_tokens_mask[i] == 0 &&
                           window.offsets[i].start < window.offsets[i].end;
    const LabelWinner winner = winning_label(logits.subspan(i * kLabels, kLabels));
    const size_t cls = winner.index;
    if (!has_range || cls == 0) {
      close();
      continue;
    }
    const float probability = winner.probability;
    const TokenOffsets o = window.offsets[i];
    // Token offsets are bytes of the page text. Those past its end are held to the last entry,
    // which is the page's character count.
    const size_t cs = char_of_byte[std::min(o.start, char_of_byte.size() - 1)];
    const size_t ce = char_of_byte[std::min(o.end, char_of_byte.size() - 1)];
    const std::string_view label = kNerLabels[cls];
    // Only a "B-" label or a change of type starts a new group: B-PER, I-PER, I-LOC gives one name
    // of two tokens and one address. Two labels without a type also compare equal, so they merge
    // and are dropped together.
    if (open && !label.starts_with("B-") && bert_label_type(label) == bert_label_type(kNerLabels[open->label])) {
      // The start stays and the end moves on, so spaces between the tokens become part of the
      // hit's text.
      open->end = std::max(open->end, ce);
      open->sum += probability;
      open->count += 1;
      continue;
    }
    close();
    open = Group{cls, cs, ce, probability, 1};
  }
  // A group that reaches the last row has no following token to end it.
  close();
  return out;
}

detect::HitsResult run_ner(const ParseResult& parsed, detect::RunContext ctx) {
  // Static, so the loaded model can outlive one call and serve the next.
  static detect::ModelSlot<BertNerRuntime> slot;
  // The model is acquired even for a document without pages, so a missing or broken
  // model shows at once.
  auto lease = slot.acquire(ctx.cancel, build_runtime);
  if (!lease) return std::unexpected(lease.error());
  const std::vector<const ParsedPage*> pages = detect::runner_pages(parsed);
  // The callback uses the lease by reference; `lease` therefore has to live until the page frame
  // returns.
  return detect::run_page_frame(pages, ctx, true, [&](const ParsedPage& page, std::vector<detect::EntityHit>& hits) {
    return ner_page(lease->state(), page, hits);
  });
}

}  // namespace tw::ner
