/*
 * Finds sensitive spans in page text with a token-classification model. A run encodes each page
 * into one or more token windows, sends every window through the session and turns each token's
 * winning label into spans in `spans_from_logits`. `page_hits` then merges the spans of all
 * windows and converts them into hits. Both models share this path and differ in their spec, their
 * threshold and the static slot that is handed to `run_entity_model`.
 */
#include "ner/token_classifier.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/format.hpp"
#include "base/text.hpp"
#include "detect/chars.hpp"
#include "models/manifest.hpp"
#include "models/onnx_runtime.hpp"
#include "models/paths.hpp"
#include "ner/label_scores.hpp"
#include "ner/model_files.hpp"

namespace tw::ner {

namespace {

// The position in this table is the column of the model's output, so moving an entry renames the
// results of others. The array size is fixed: a dropped entry still compiles and leaves an empty
// label at the end. Some labels have no "I-" form; a card number, for one, arrives as single-token
// spans that `page_hits` has to join.
constexpr std::array<std::string_view, 35> kXlmrLabels = {
    "B-AGE",      "B-BUILDINGNUM", "B-CITY",         "B-CREDITCARDNUMBER", "B-DATE",        "B-DRIVERLICENSENUM",
    "B-EMAIL",    "B-GENDER",      "B-GIVENNAME",    "B-IDCARDNUM",        "B-PASSPORTNUM", "B-SEX",
    "B-SOCIALNUM", "B-STREET",     "B-SURNAME",      "B-TAXNUM",           "B-TELEPHONENUM", "B-TIME",
    "B-TITLE",    "B-ZIPCODE",     "I-BUILDINGNUM",  "I-CITY",             "I-DATE",        "I-DRIVERLICENSENUM",
    "I-EMAIL",    "I-GIVENNAME",   "I-SOCIALNUM",    "I-STREET",           "I-SURNAME",     "I-TAXNUM",
    "I-TELEPHONENUM", "I-TIME",    "I-TITLE",        "I-ZIPCODE",          "O"};

// "O" comes first here and last in the table above. The decoder compares the label's text and not
// its index, so either place works.
constexpr std::array<std::string_view, 69> kBardsaiLabels = {
    "O",
    "B-ACCOUNT_IDENTIFIER",
    "B-AUTH_SECRET",
    "B-BANK_ACCOUNT_IDENTIFIER",
    "B-BIOMETRIC_DATA",
    "B-CONTACT_HANDLE",
    "B-CRIMINAL_OFFENCE_DATA",
    "B-DATE_OF_BIRTH",
    "B-DEVICE_IDENTIFIER",
    "B-DOCUMENT_IDENTIFIER",
    "B-DOCUMENT_REFERENCE",
    "B-EMAIL_ADDRESS",
    "B-ETHNIC_ORIGIN",
    "B-FINANCIAL_AMOUNT",
    "B-GEO_LOCATION",
    "B-HEALTH_DATA",
    "B-IDENTIFYING_LINK",
    "B-IP_ADDRESS",
    "B-LOCATION",
    "B-ORGANIZATION_IDENTIFIER",
    "B-ORGANIZATION_NAME",
    "B-PAYMENT_CARD",
    "B-PAYMENT_CARD_SECURITY",
    "B-PERSON_ALIAS",
    "B-PERSON_ATTRIBUTE",
    "B-PERSON_IDENTIFIER",
    "B-PERSON_NAME",
    "B-PERSON_ROLE_OR_TITLE",
    "B-PHONE_NUMBER",
    "B-POLITICAL_OPINION",
    "B-POSTAL_ADDRESS",
    "B-PROPER_NAME",
    "B-RELIGION_OR_BELIEF",
    "B-SEXUAL_ORIENTATION",
    "B-TRADE_UNION_MEMBERSHIP",
    "B-VEHICLE_IDENTIFIER",
    "I-ACCOUNT_IDENTIFIER",
    "I-AUTH_SECRET",
    "I-BANK_ACCOUNT_IDENTIFIER",
    "I-BIOMETRIC_DATA",
    "I-CRIMINAL_OFFENCE_DATA",
    "I-DATE_OF_BIRTH",
    "I-DEVICE_IDENTIFIER",
    "I-DOCUMENT_IDENTIFIER",
    "I-DOCUMENT_REFERENCE",
    "I-EMAIL_ADDRESS",
    "I-ETHNIC_ORIGIN",
    "I-FINANCIAL_AMOUNT",
    "I-GEO_LOCATION",
    "I-HEALTH_DATA",
    "I-IDENTIFYING_LINK",
    "I-IP_ADDRESS",
    "I-LOCATION",
    "I-ORGANIZATION_IDENTIFIER",
    "I-ORGANIZATION_NAME",
    "I-PAYMENT_CARD",
    "I-PAYMENT_CARD_SECURITY",
    "I-PERSON_ATTRIBUTE",
    "I-PERSON_IDENTIFIER",
    "I-PERSON_NAME",
    "I-PERSON_ROLE_OR_TITLE",
    "I-PHONE_NUMBER",
    "I-POLITICAL_OPINION",
    "I-POSTAL_ADDRESS",
    "I-PROPER_NAME",
    "I-RELIGION_OR_BELIEF",
    "I-SEXUAL_ORIENTATION",
    "I-TRADE_UNION_MEMBERSHIP",
    "I-VEHICLE_IDENTIFIER",
};

// The type decides what may merge: "GIVENNAME" and "SURNAME" are both "name", so an I-SURNAME
// token can continue a span that B-GIVENNAME opened. A body that is not listed, such as "AGE" or
// "TIME", has no type, and its tokens are treated like "O".
std::optional<std::string_view> xlmr_type(std::string_view body) {
  if (body == "GIVENNAME" || body == "SURNAME") return "name";
  if (body == "CITY" || body == "STREET" || body == "ZIPCODE" || body == "BUILDINGNUM") return "address";
  if (body == "DATE") return "birth_date";
  if (body == "EMAIL") return "email";
  if (body == "TELEPHONENUM") return "phone";
  if (body == "TAXNUM") return "tax_id";
  if (body == "SOCIALNUM") return "ssn";
  if (body == "IDCARDNUM" || body == "PASSPORTNUM") return "passport";
  if (body == "CREDITCARDNUMBER") return "credit_card";
  return std::nullopt;
}

// Bodies are compared whole: "PAYMENT_CARD" gives "credit_card", while "PAYMENT_CARD_SECURITY"
// gives none. The results point at string literals, so they stay valid after the call.
std::optional<std::string_view> bardsai_type(std::string_view body) {
  if (body == "PERSON_NAME" || body == "PERSON_ALIAS") return "name";
  if (body == "LOCATION" || body == "POSTAL_ADDRESS") return "address";
  if (body == "DATE_OF_BIRTH") return "birth_date";
  if (body == "EMAIL_ADDRESS") return "email";
  if (body == "PHONE_NUMBER") return "phone";
  if (body == "PAYMENT_CARD") return "credit_card";
  if (body == "BANK_ACCOUNT_IDENTIFIER") return "iban";
  return std::nullopt;
}

std::string_view label_body(std::string_view label) {
  if (label.starts_with("B-") || label.starts_with("I-")) label.remove_prefix(2);
  return label;
}

// Byte offsets [start, end) of `text` hold a letter or a digit.
bool gap_has_alphanumeric(std::string_view text, size_t start, size_t end) {
  // `next_code_point` moves `i` on to the next character, which is why the loop header has no
  // increment.
  for (size_t i = start; i < end && i < text.size();) {
    if (detect::is_alphanumeric(text::next_code_point(text, i))) return true;
  }
  return false;
}

struct TokenClassifierRuntime {
  Tokenizer tokenizer;
  models::OnnxSession session;
};

// Stops at the first failure. The model is read before the tokenizer, so when both files are
// absent the message about the model is the one reported.
std::expected<TokenClassifierRuntime, CommandError> build_runtime(const TokenClassifierSpec& spec) {
  auto model = verified_model_bytes(spec.model_file, spec.missing_model);
  if (!model) return std::unexpected(model.error());
  auto tokenizer_bytes = verified_model_bytes(spec.tokenizer_file, spec.missing_tokenizer);
  if (!tokenizer_bytes) return std::unexpected(tokenizer_bytes.error());
  auto tokenizer = Tokenizer::from_json(*tokenizer_bytes);
  if (!tokenizer) return std::unexpected(CommandError::msg(format("{} tokenizer load: {}", spec.prefix,
                                                                  tokenizer.error().message())));
  // Replaces whatever truncation the tokenizer file set. The 512 tokens include the special ones:
  // with two of those, a window holds 510 text tokens and the next starts 446 later, so the
  // windows cover tokens 0–509, 446–955 and so on. The 64 shared tokens let an entity cut off at
  // the end of one window appear whole in the next.
  if (auto r = tokenizer->set_truncation(Truncation{512, 64}); !r) {
    return std::unexpected(CommandError::msg(format("{} truncation config: {}", spec.prefix, r.error().message())));
  }
  auto session = models::build_entity_session(*model, format("ort load {} model", spec.prefix));
  if (!session) return std::unexpected(session.error());
  return TokenClassifierRuntime{std::move(*tokenizer), std::move(*session)};
}

detect::HitsResult run_token_classifier(const TokenClassifierSpec& spec, float threshold,
                                        detect::ModelSlot<TokenClassifierRuntime>& slot, const ParseResult& parsed,
                                        const std::vector<uint32_t>& page_numbers, detect::RunContext ctx) {
  return detect::run_entity_model(
      slot, detect::runner_pages(parsed, &page_numbers), ctx, true, [&] { return build_runtime(spec); },
      [&](TokenClassifierRuntime& rt, const ParsedPage& page,
          std::vector<detect::EntityHit>& hits) -> std::expected<void, CommandError> {
        // The offsets in every window count from the start of the page text, not of the window, so
        // spans from different windows can be compared and merged directly.
        auto encoding = rt.tokenizer.encode(page.text, true);
        if (!encoding) {
          return std::unexpected(CommandError::msg(format("{} tokenize: {}", spec.prefix, encoding.error().message())));
        }
        std::vector<SpanCandidate> candidates;
        auto decode = [&](const Encoding& window) -> std::expected<void, CommandError> {
          auto spans = decode_token_window(spec, rt.session, window, threshold);
          if (!spans) return std::unexpected(spans.error());
          candidates.insert(candidates.end(), spans->begin(), spans->end());
          return {};
        };
        if (auto r = decode(*encoding); !r) return r;
        // The encoding itself is the first window and was decoded above; only the further ones are
        // in this list. Each may cost a full model run, so the cancel flag, when there is one, is
        // read before each of them.
        for (const Encoding& window : encoding->overflowing) {
          if (ctx.cancel && ctx.cancel->load()) return std::unexpected(cancelled_error());
          if (auto r = decode(window); !r) return r;
        }
        // Merging waits for all windows, because the overlap can yield the same entity twice. A
        // failed or cancelled window has returned before this point, so `hits` never receives part
        // of a page.
        auto page_list = page_hits(page, std::move(candidates));
        hits.insert(hits.end(), std::make_move_iterator(page_list.begin()), std::make_move_iterator(page_list.end()));
        return {};
      });
}

}  // namespace

// Keeps only the address of `kXlmrPiiSteps`, so building the spec does not depend on that table,
// defined in another source file, being initialised already. The label span refers to a constant
// array and stays valid for the whole process.
const TokenClassifierSpec& xlmr_pii_spec() {
  static const TokenClassifierSpec spec{"xlmr-pii",
                                        "xlmr_pii/model.onnx",
                                        "xlmr_pii/tokenizer.json",
                                        "XLM-R PII model.onnx fehlt",
                                        "XLM-R PII tokenizer.json fehlt",
                                        kXlmrLabels,
                                        &xlmr_type,
                                        &kXlmrPiiSteps};
  return spec;
}

const TokenClassifierSpec& bardsai_pii_spec() {
  static const TokenClassifierSpec spec{"bardsai-pii",
                                        "bardsai_pii/model.onnx",
                                        "bardsai_pii/tokenizer.json",
                                        "bardsai-pii model.onnx fehlt",
                                        "bardsai-pii tokenizer.json fehlt",
                                        kBardsaiLabels,
                                        &bardsai_type,
                                        &kBardsaiPiiSteps};
  return spec;
}

// "+0.7" loses its plus, which `from_chars` would not accept, and gives 0.7. "0.99" reads well but
// lies above the range and gives the fallback, as an empty value does.
float threshold_from(const char* env_value, float fallback) {
  if (!env_value) return fallback;
  std::string_view v = env_value;
  // The standard syntax: an optional sign, digits with a decimal point, an optional
  // exponent. A decimal comma or surrounding blanks make the value unreadable.
  if (v.starts_with('+') && v.size() > 1 && v[1] != '-' && v[1] != '+') v.remove_prefix(1);
  float parsed = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed, std::chars_format::general);
  // The number must use up the whole text; without the check on `ptr`, "0.7x" would pass as 0.7.
  if (ec != std::errc() || ptr != v.data() + v.size()) return fallback;
  // NaN and infinities fall outside too.
  if (!(parsed >= 0.05f && parsed <= 0.95f)) return fallback;
  return parsed;
}

float xlmr_pii_threshold() {
  static const float t = threshold_from(std::getenv("VX_XLMR_PII_THRESHOLD"), 0.5f);
  return t;
}

float bardsai_pii_threshold() {
  static const float t = threshold_from(std::getenv("VX_BARDSAI_PII_THRESHOLD"), 0.65f);
  return t;
}

// NaN has to be caught first: `clamp` would let it through, and converting it to an integer is
// undefined. A score of 0.5 gives 77.5, stored as 77.
uint16_t confidence_of(float score) {
  const float s = std::isnan(score) ? 0.0f : std::clamp(score, 0.0f, 1.0f);
  return static_cast<uint16_t>(60.0f + 35.0f * s);
}

// Walks the tokens once with at most one span open. For B-GIVENNAME at bytes 0–4 with 0.9,
// I-SURNAME at 5–9 with 0.7 and then "O", the first opens a "name", the second extends it to 9 and
// the third closes it with the mean 0.8. The spec needs at least one label, since the row count is
// found by dividing by their number.
std::vector<SpanCandidate> spans_from_logits(const TokenClassifierSpec& spec, std::span<const float> logits,
                                             const Encoding& window, float threshold) {
  const size_t labels = spec.labels.size();
  // The shortest of the three bounds the loop, so no token is read without its offsets, its mask
  // and a complete row of scores.
  const size_t m = std::min({window.offsets.size(), window.special_tokens_mask.size(), logits.size() / labels});
  std::vector<SpanCandidate> out;
  struct Open {
    std::string_view type;
    size_t start, end;
    float sum;
    uint32_t count;
  };
  std::optional<Open> open;
  // The threshold is held against the mean of the span and not against single tokens: 0.9 and 0.3
  // give 0.6 and pass at 0.5, although the second token alone would not.
  auto close = [&] {
    if (open && open->start < open->end) {
      const float mean = open->sum / static_cast<float>(open->count);
      if (mean >= threshold) out.push_back(SpanCandidate{std::string(open->type), open->start, open->end, mean});
    }
    open.reset();
  };
  for (size_t t = 0; t < m; ++t) {
    const LabelWinner winner = winning_label(logits.subspan(t * labels, labels));
    const float probability = winner.probability;
    const std::string_view label = spec.labels[winner.index];
    const auto type = spec.type_of_body(label_body(label));
    const TokenOffsets o = window.offsets[t];
    // A token with an empty range has no text to report, so it ends the open span just as "O" or a
    // special token does.
    const bool entity = o.start < o.end && window.special_tokens_mask[t] == 0 && label != "O" && type;
    if (!entity) {
      close();
      continue;
    }
    // Only an "I-" token of the same type continues the open span. One that follows nothing, or
    // another type, falls through and opens a span as "B-" would, so an entity whose first token
    // was missed is still found.
    if (label.starts_with("I-") && open && open->type == *type) {
      open->end = std::max(open->end, o.end);
      open->sum += probability;
      open->count += 1;
      continue;
    }
    close();
    open = Open{*type, o.start, o.end, probability, 1};
  }
  close();
  return out;
}

std::expected<std::vector<SpanCandidate>, CommandError> decode_token_window(const TokenClassifierSpec& spec,
                                                                            const models::OnnxSession& session,
                                                                            const Encoding& window, float threshold) {
  const size_t n = window.size();
  // Without tokens there is nothing to classify, and the session is not run.
  if (n == 0) return std::vector<SpanCandidate>{};
  std::vector<int64_t> ids(window.ids.begin(), window.ids.end());
  std::vector<int64_t> mask(window.attention_mask.begin(), window.attention_mask.end());
  // A batch of one row with `n` columns. The order matches the input texts in `spec.steps`, which
  // name a failing tensor by its position.
  const std::vector<models::InputTensor> inputs{
      {"input_ids", {1, static_cast<int64_t>(n)}, std::move(ids)},
      {"attention_mask", {1, static_cast<int64_t>(n)}, std::move(mask)},
  };
  static const std::vector<std::string> kOutputs{"logits"};
  auto out = run_with_steps(session, inputs, kOutputs, *spec.steps);
  if (!out) return std::unexpected(out.error());
  const std::vector<float>& logits = (*out)[0].data;
  const size_t expected = n * spec.labels.size();
  // `spans_from_logits` finds a token's row by multiplying with the label count, so a model with
  // another number of labels would be read with shifted rows. Ten tokens and 35 labels must give
  // exactly 350 values.
  if (logits.size() != expected) {
    return std::unexpected(
        CommandError::msg(format("{} logits shape mismatch: got {}, expected {}", spec.prefix, logits.size(), expected)));
  }
  return spans_from_logits(spec, logits, window, threshold);
}

std::vector<detect::EntityHit> page_hits(const ParsedPage& page, std::vector<SpanCandidate> c) {
  // The merge below compares each span with the last merged one only, so it relies on ascending
  // starts. At equal starts the longer span comes first, then the one with the higher score.
  std::stable_sort(c.begin(), c.end(), [](const SpanCandidate& a, const SpanCandidate& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return total_order_key(a.score) > total_order_key(b.score);
  });
  std::vector<SpanCandidate> merged;
  for (auto& cand : c) {
    // A span of another type in between keeps two spans of one type apart in this pass, because
    // only the last entry is looked at.
    if (!merged.empty() && merged.back().type == cand.type) {
      SpanCandidate& last = merged.back();
      // Overlapping or touching spans, such as one entity seen by two windows, keep the better
      // score: 10–20 at 0.7 and 15–25 at 0.9 become 10–25 at 0.9.
      if (cand.start <= last.end) {
        last.end = std::max(last.end, cand.end);
        last.score = std::max(last.score, cand.score);
        continue;
      }
      // Parts of one entity that only punctuation or a blank separate ("Anna, Berg"
      // stays apart only when a word lies between).
      if (cand.start - last.end < 4 && !gap_has_alphanumeric(page.text, last.end, cand.start)) {
        // Here the start lies past `last.end`, so the subtraction above cannot wrap. The gap is at
        // most three bytes, not characters: a lone en dash takes three and joins, while one with
        // blanks around it takes five and does not. The joined span is only as sure as its weaker
        // part, hence the minimum.
        last.end = cand.end;
        last.score = std::min(last.score, cand.score);
        continue;
      }
    }
    merged.push_back(std::move(cand));
  }
  const std::vector<SpanCandidate> kept = widest_of_each_type(
      std::move(merged), [](const SpanCandidate& s) -> const std::string& { return s.type; },
      [](const SpanCandidate& s) { return total_order_key(s.score); });
  std::vector<detect::EntityHit> hits;
  for (const auto& k : kept) {
    detect::EntityHit h = detect::entity_hit(page, k.start, k.end, k.type, confidence_of(k.score));
    // A span whose range comes back empty from `entity_hit` is dropped.
    if (h.start < h.end) hits.push_back(std::move(h));
  }
  return hits;
}

detect::HitsResult run_xlmr_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages, detect::RunContext ctx) {
  // Each runner has a slot of its own that lives as long as the process. Both slots have the same
  // type, so sharing one would mix up the two models.
  static detect::ModelSlot<TokenClassifierRuntime> slot;
  return run_token_classifier(xlmr_pii_spec(), xlmr_pii_threshold(), slot, parsed, pages, ctx);
}

detect::HitsResult run_bardsai_pii(const ParseResult& parsed, const std::vector<uint32_t>& pages,
                                   detect::RunContext ctx) {
  static detect::ModelSlot<TokenClassifierRuntime> slot;
  return run_token_classifier(bardsai_pii_spec(), bardsai_pii_threshold(), slot, parsed, pages, ctx);
}

}  // namespace tw::ner
