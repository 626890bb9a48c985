/*
 * Runs entity models over a parsed document and turns their hits into candidates. run_entity_stage
 * picks runners by the chosen variant and by which models are available: "minimal" runs none,
 * other named variants except "secure" run one engine for all pages, and the secure cascade treats
 * text pages and OCR pages separately, with fallbacks for both. Hits of a successful run pass
 * through filter_ner_hits, which checks them against the page text, adjusts their confidence and
 * appends the survivors to the caller's vector. Cancellation returns an error at once; other
 * failures only shape the engine name and status in the outcome.
 */
#include "detect/ner_stage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/log.hpp"
#include "base/text.hpp"
#include "detect/chars.hpp"
#include "detect/consolidate.hpp"
#include "detect/name_check.hpp"
#include "base/progress.hpp"

namespace tw::detect {
namespace {

bool contains_u32(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

bool is_cancel(const CommandError& e) {
  return e.variant() == CommandError::Variant::Coded && e.code() == ErrorCode::Cancelled;
}

const ParsedPage* find_page(const std::vector<ParsedPage>& pages, uint32_t number) {
  for (const auto& p : pages)
    if (p.page_number == number) return &p;
  return nullptr;
}

// Hits of these types may consist of digits and signs alone; any other type needs at least one
// letter.
constexpr std::string_view kNumericTypes[] = {"ssn",        "iban",        "phone",           "tax_id",
                                              "passport",   "birth_date",  "credit_card",     "insurance_number"};
constexpr std::string_view kGatedTypes[] = {"ssn",      "iban",        "email",           "phone",           "tax_id",
                                            "passport", "credit_card", "customer_number", "insurance_number"};
constexpr std::string_view kBirthContext[] = {"geboren", "geburtsdatum",      "date of birth", "born",
                                              "nacimiento", "date de naissance", "naissance"};
// Searched as substrings of the whole lower-cased address, so "str" also covers "Hauptstr" written
// as one word.
constexpr std::string_view kStreetWords[] = {"str",    "strasse", "straße",  "weg",      "platz",   "gasse",
                                             "allee",  "ring",    "damm",    "ufer",     "chaussee", "promenade",
                                             "rue",    "boulevard", "avenue", "strada",  "vicolo",  "calle",
                                             "paseo",  "baan",    "gracht",  "stigen",   "vägen",   "gränd"};
constexpr std::string_view kBarePlaces[] = {"spain",   "italy",   "berlin",    "munich",      "europa",
                                            "hamburg", "spanien", "italien",   "schweiz",     "münchen",
                                            "nederland", "frankreich", "deutschland", "österreich", "bundesrepublik"};
constexpr std::string_view kAddressLabels[] = {"adresse",         "absenderadresse", "empfängeradresse",
                                               "empfangsadresse", "address",         "wallet address",
                                               "sender wallet address"};
constexpr std::string_view kAuthorityEndings[] = {"amt", "amtes", "behoerde", "behörde", "anstalt", "gericht"};

template <size_t N>
bool in(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}
template <size_t N>
bool contains_any(const std::string_view (&list)[N], std::string_view hay) {
  return std::any_of(std::begin(list), std::end(list),
                     [&](std::string_view w) { return hay.find(w) != std::string_view::npos; });
}

// A refusal at any test is final, even with a house number present: "Finanzamt 12" fails on the
// ending of its first word. Without a digit, a single word needs a street word, so "Hauptstraße"
// stays and "Lindenhof" goes; two or more words need none.
bool address_plausible(const std::string& t) {
  if (t.starts_with("[") || t.starts_with("<")) return false;
  std::string lower = text::to_lower(t);
  if (in(kBarePlaces, lower)) return false;
  if (contains_any(kAddressLabels, lower)) return false;
  auto words = text::split_white_space(t);
  for (auto w : words) {
    std::string lw = text::to_lower(w);
    for (auto end : kAuthorityEndings)
      if (std::string_view(lw).ends_with(end)) return false;
  }
  bool has_digit = std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!has_digit && words.size() == 1 && !contains_any(kStreetWords, lower)) return false;
  return true;
}

// Blends the confidence with 40, weighted by the type's minimum score s: with s = 0.5, a 90
// becomes 20 + 45 = 65, while 40 stays 40 whatever s is. NaN is caught before the cast, since
// converting it to int is undefined. The result lies between 1 and 99.
uint16_t recalibrate(std::string_view type, uint16_t c) {
  const float s = min_ner_score(type);
  float v = (1.0f - s) * 40.0f + static_cast<float>(c) * s;
  v = std::round(v);
  int r = std::isnan(v) ? 0 : static_cast<int>(v);
  return static_cast<uint16_t>(std::clamp(r, 1, 99));
}

}  // namespace

std::vector<uint32_t> text_page_numbers(const std::vector<ParsedPage>& pages, const std::vector<uint32_t>& ocr_pages) {
  std::vector<uint32_t> out;
  for (const auto& p : pages)
    if (!contains_u32(ocr_pages, p.page_number)) out.push_back(p.page_number);
  return out;
}

std::string ner_failure_class(const CommandError& e) {
  switch (e.variant()) {
    case CommandError::Variant::Msg:
      return "msg";
    case CommandError::Variant::Coded:
      return "coded";
    case CommandError::Variant::Io:
      return "io";
  }
  return "msg";
}

// Offsets in a hit count code points of the page text, not bytes, so the page is converted to
// UTF-32 before they are used as indexes. The tests look at the trimmed text, but an accepted hit
// keeps its original text and offsets, which belong together.
void filter_ner_hits(const std::vector<EntityHit>& hits, const std::vector<ParsedPage>& pages,
                     const std::vector<uint32_t>& ocr_pages, uint8_t family, std::vector<RawMatch>& candidates) {
  for (const auto& h : hits) {
    const std::string t = text::trim_white_space(h.text);
    const std::u32string tc = text::to_u32(t);
    if (tc.size() < 3) continue;
    const std::string_view type = h.sensitivity_type;
    if (type != "address" && t.find_first_of("\n\r") != std::string::npos) continue;
    if (!in(kNumericTypes, type) && std::none_of(tc.begin(), tc.end(), is_alphabetic)) continue;
    const ParsedPage* page = find_page(pages, h.page_number);
    std::u32string chars;
    if (page) chars = text::to_u32(page->text);
    // A digit right before the hit suggests that it begins in the middle of a longer number. At
    // offset 0 there is nothing to look at, so a missing page does not drop the hit here.
    if (h.start > 0) {
      if (!page) continue;
      if (h.start - 1 < chars.size() && is_ascii_digit(chars[h.start - 1])) continue;
    }
    if (type == "name" || type == "address") {
      if (!page) continue;
      // The range must be valid and non-empty before chars is indexed at start and end - 1 below.
      // On the page "Hansen", a hit from 0 to 4 ends between two letters and is dropped as part of
      // a word.
      if (!(h.start < h.end && h.end <= chars.size())) continue;
      bool starts_inside = h.start > 0 && is_alphanumeric(chars[h.start - 1]) && is_alphanumeric(chars[h.start]);
      bool ends_inside = h.end < chars.size() && is_alphanumeric(chars[h.end - 1]) && is_alphanumeric(chars[h.end]);
      if (starts_inside || ends_inside) continue;
    } else if (in(kGatedTypes, type)) {
      // The runner's own confidence is compared here, before recalibrate changes it. OCR pages are
      // exempt from the bar of 90.
      if (!contains_u32(ocr_pages, h.page_number) && h.confidence < 90) continue;
    } else if (type == "birth_date") {
      if (!page) continue;
      // The window runs from 60 characters before the hit to 30 after it, cut at the page borders:
      // 100 to 110 gives 40 to 140. Testing start >= 60 first keeps the unsigned subtraction from
      // wrapping, and hi > lo covers a hit that starts past the page end.
      size_t lo = h.start >= 60 ? h.start - 60 : 0;
      size_t hi = std::min<size_t>(size_t(h.end) + 30, chars.size());
      std::string window = hi > lo ? text::to_lower(text::to_utf8(std::u32string_view(chars).substr(lo, hi - lo)))
                                   : std::string();
      if (!contains_any(kBirthContext, window)) continue;
    }
    if (type == "address" && !address_plausible(t)) continue;
    uint16_t conf = recalibrate(type, h.confidence);
    if (type == "name") {
      auto words = text::split_white_space(t);
      bool known = std::any_of(words.begin(), words.end(),
                               [](auto w) { return is_common_surname(w) || is_common_given_name(w); });
      // A known word adds 15 after a cap at 84, so 70 becomes 85 and the result cannot exceed 99.
      // A single unknown word loses 20, with a floor of 0 so the unsigned value does not wrap;
      // several unknown words keep their confidence. The check below sees the adjusted number.
      if (known)
        conf = static_cast<uint16_t>(std::min<int>(conf, 84) + 15);
      else if (words.size() == 1)
        conf = static_cast<uint16_t>(std::max(0, int(conf) - 20));
      if (!plausible_person_name(t, conf)) continue;
    }
    candidates.push_back(RawMatch{h.sensitivity_type, h.text, h.start, h.end, h.page_number, conf, false, family});
  }
}

namespace {

// ocr_pages stays empty in the copy, and the pages keep their original numbers, so hits can be
// looked up in the full document.
ParseResult text_subset(const ParseResult& doc, const std::vector<uint32_t>& numbers) {
  ParseResult s;
  for (const auto& p : doc.pages)
    if (contains_u32(numbers, p.page_number)) s.pages.push_back(p);
  s.page_count = static_cast<uint32_t>(numbers.size());
  return s;
}

ParseResult ocr_subset(const ParseResult& doc) {
  ParseResult s;
  for (const auto& p : doc.pages)
    if (contains_u32(doc.ocr_pages, p.page_number)) s.pages.push_back(p);
  s.ocr_pages = doc.ocr_pages;
  s.low_confidence_ocr = doc.low_confidence_ocr;
  s.page_count = static_cast<uint32_t>(doc.ocr_pages.size());
  return s;
}

void log_failure(std::string_view log_text, const CommandError& e) {
  tw::log::write_stderr(std::string(log_text) + e.message());
}

}  // namespace

std::expected<NerOutcome, CommandError> run_entity_stage(const ParseResult& parsed, const DetectOptions& options,
                                                         EntityRunners& runners, RunContext ctx,
                                                         std::vector<RawMatch>& candidates) {
  NerOutcome out;
  if (options.regex_only) {
    out.status = "off";
    return out;
  }
  emit_work_progress(ctx.progress, "detect-ner", 0u, static_cast<uint32_t>(parsed.pages.size()),
                     "KI-Modell sucht weitere Namen …");
  out.status = "missing_models";
  const auto& variant = options.ner_variant;
  if (variant && *variant == "minimal") return out;

  // A runner's hits go through the gate; cancellation ends the detection; any other
  // failure is the caller's fallback.
  enum class Step { Hits, Failed, Cancelled };

  if (variant && *variant != "secure") {
    HitsResult r;
    const char* log_text;
    uint8_t family;
    // The choice depends on what is available: "pii" without its model moves on to the x-large
    // files and then to BERT, and "lite" skips the x-large files. A failed run is not followed by
    // another engine here.
    if (*variant == "pii" && runners.gliner_pii_available()) {
      out.engine_used = "gliner-pii";
      log_text = "[detect] gliner-pii failed → regex-only fallback: ";
      family = 2;
      r = runners.run_gliner_pii(parsed, ctx);
    } else if (runners.gliner_xlarge_files() && *variant != "lite") {
      out.engine_used = "gliner";
      log_text = "[detect] gliner failed → regex-only fallback: ";
      family = 2;
      r = runners.run_gliner(parsed, ctx);
    } else if (runners.ner_available()) {
      out.engine_used = "bert";
      log_text = "[detect] bert failed → regex-only fallback: ";
      family = 3;
      r = runners.run_ner(parsed, ctx);
    } else {
      return out;
    }
    // No hit has been appended at this point, so a failed run leaves `candidates` as it was. The
    // outcome still names the engine that failed.
    if (!r) {
      if (is_cancel(r.error())) return std::unexpected(r.error());
      log_failure(log_text, r.error());
      out.status = "failed:" + ner_failure_class(r.error());
      return out;
    }
    filter_ner_hits(*r, parsed.pages, parsed.ocr_pages, family, candidates);
    out.status = "ok";
    return out;
  }

  // Secure cascade: text-layer pages and OCR pages are separate passes.
  std::vector<std::string> tags;
  // A failure followed by a working fallback stays recorded here, which turns the final "ok" into
  // "ok_fallback".
  std::optional<std::string> last_failure;
  bool text_ok = false;
  bool ocr_ok = false;
  std::optional<CommandError> cancelled;

  // Test the result for Step::Cancelled after each call, since `cancelled` holds a value only
  // then; hits appended by an earlier pass stay in `candidates`. Step::Hits means that the run
  // succeeded, even if the filter accepted nothing. Pages are looked up in the full document, not
  // in the subset a runner saw.
  auto handle = [&](HitsResult r, uint8_t family, const char* log_text) -> Step {
    if (!r) {
      if (is_cancel(r.error())) {
        cancelled = r.error();
        return Step::Cancelled;
      }
      last_failure = ner_failure_class(r.error());
      log_failure(log_text, r.error());
      return Step::Failed;
    }
    filter_ner_hits(*r, parsed.pages, parsed.ocr_pages, family, candidates);
    return Step::Hits;
  };

  const std::vector<uint32_t> text_pages = text_page_numbers(parsed.pages, parsed.ocr_pages);
  bool fusion = text_pages.empty();
  if (!text_pages.empty()) {
    ParseResult subset = text_subset(parsed, text_pages);
    bool done = false;
    // The runners are tried in order until one succeeds, with `done` blocking the rest. A model
    // that is not available is passed over without counting as a failure.
    if (runners.gliner_available()) {
      auto r = runners.run_secure_gliner(subset, ctx);
      std::string tag;
      HitsResult hits = r ? HitsResult(std::move(r->first)) : HitsResult(std::unexpected(r.error()));
      if (r) tag = r->second;
      Step s = handle(std::move(hits), 2, "[detect] secure GLiNER (gliner2/x-large) failed; trying PII fallback: ");
      if (s == Step::Cancelled) return std::unexpected(*cancelled);
      if (s == Step::Hits) {
        tags.push_back(tag);
        last_failure.reset();
        done = true;
        // Of the runners for text pages, only the first opens the extra pass below; after a
        // fallback `fusion` stays false.
        fusion = true;
      }
    }
    if (!done && runners.gliner_pii_available()) {
      Step s = handle(runners.run_gliner_pii(subset, ctx), 2, "[detect] secure PII GLiNER fallback failed: ");
      if (s == Step::Cancelled) return std::unexpected(*cancelled);
      if (s == Step::Hits) {
        tags.push_back("gliner-pii-fallback");
        text_ok = true;
        done = true;
      }
    }
    if (!done && runners.xlmr_pii_available()) {
      Step s = handle(runners.run_xlmr_pii(parsed, text_pages, ctx), 1, "[detect] secure XLM-R fallback failed: ");
      if (s == Step::Cancelled) return std::unexpected(*cancelled);
      if (s == Step::Hits) {
        tags.push_back("xlmr-pii");
        text_ok = true;
        done = true;
      }
    }
    if (!done && runners.ner_available()) {
      Step s = handle(runners.run_ner(subset, ctx), 3, "[detect] secure BERT fallback failed: ");
      if (s == Step::Cancelled) return std::unexpected(*cancelled);
      if (s == Step::Hits) {
        tags.push_back("bert-fallback");
        text_ok = true;
      }
    }
  }
  if (fusion) {
    text_ok = true;
    // This pass is optional and adds to the hits already found. It does not use `handle`, so its
    // failure leaves last_failure, and with it the status, unchanged; cancellation still ends the
    // stage.
    const char* env = std::getenv("VX_BARDSAI_FUSION");
    if (env && is_truthy(env) && runners.bardsai_pii_available()) {
      auto r = runners.run_bardsai_pii(parsed, text_pages, ctx);
      if (!r) {
        if (is_cancel(r.error())) return std::unexpected(r.error());
        log_failure("[detect] bardsai fusion pass failed (ignored): ", r.error());
      } else {
        tags.push_back("bardsai");
        filter_ner_hits(*r, parsed.pages, parsed.ocr_pages, 1, candidates);
      }
    }
  }

  if (parsed.ocr_pages.empty()) {
    ocr_ok = true;
  } else {
    ParseResult subset = ocr_subset(parsed);
    // Success is assumed, then withdrawn below when neither GLiNER runner delivers. XLM-R is the
    // last fallback for OCR pages and sets it again; BERT is not tried on them.
    ocr_ok = true;
    bool done = false;
    if (runners.gliner_available()) {
      auto r = runners.run_secure_gliner(subset, ctx);
      std::string tag;
      HitsResult hits = r ? HitsResult(std::move(r->first)) : HitsResult(std::unexpected(r.error()));
      // A plain "gliner" tag is renamed so that the joined engine name tells the OCR pass from the
      // text pass, as in "gliner+gliner-ocr".
      if (r) tag = r->second == "gliner" ? "gliner-ocr" : r->second;
      Step s = handle(std::move(hits), 2, "[detect] GLiNER OCR pass (gliner2/x-large) failed; trying PII fallback: ");
      if (s == Step::Cancelled) return std::unexpected(*cancelled);
      if (s == Step::Hits) {
        tags.push_back(tag);
        done = true;
      }
    }
    if (!done && runners.gliner_pii_available()) {
      Step s = handle(runners.run_gliner_pii(subset, ctx), 2, "[detect] GLiNER-PII OCR fallback failed; trying XLM-R: ");
      if (s == Step::Cancelled) return std::unexpected(*cancelled);
      if (s == Step::Hits) {
        tags.push_back("gliner-pii-ocr-fallback");
        done = true;
      }
    }
    if (!done) {
      ocr_ok = false;
      if (runners.xlmr_pii_available()) {
        Step s = handle(runners.run_xlmr_pii(parsed, parsed.ocr_pages, ctx), 1,
                        "[detect] xlmr-pii OCR fallback failed: ");
        if (s == Step::Cancelled) return std::unexpected(*cancelled);
        if (s == Step::Hits) {
          tags.push_back("xlmr-pii-ocr-fallback");
          ocr_ok = true;
        }
      }
    }
  }

  // If the text pages were covered but the OCR runners failed, there is a tag while ocr_ok is
  // false: the status is "partial" and the hits found stay. With no tag and no failure the earlier
  // values hold, "none" and "missing_models".
  if (!tags.empty()) {
    std::string joined;
    for (size_t i = 0; i < tags.size(); ++i) {
      if (i > 0) joined.push_back('+');
      joined.append(tags[i]);
    }
    out.engine_used = joined;
    if (text_ok && ocr_ok)
      out.status = last_failure ? "ok_fallback" : "ok";
    else
      out.status = "partial";
  } else if (last_failure) {
    out.engine_used = "xlmr-pii";
    out.status = "failed:" + *last_failure;
  }
  return out;
}

}  // namespace tw::detect
