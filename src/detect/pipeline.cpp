/*
 * Takes a parsed document from page text to placed suggestions. Each page is normalised, searched
 * and its candidates moved back to page-text offsets; then one list, `all`, passes through the
 * document-wide stages, which edit it in place. The model stage joins after the pattern candidates
 * have been thinned out, and boxes are computed last, when the list no longer changes. The order
 * of the stages is part of the result, so moving one changes what the later ones see.
 */
#include "detect/pipeline.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "base/format.hpp"
#include "base/task_pool.hpp"
#include "base/text.hpp"
#include "detect/boxes.hpp"
#include "detect/builtin.hpp"
#include "detect/categories.hpp"
#include "detect/consolidate.hpp"
#include "detect/custom_patterns.hpp"
#include "detect/ner_stage.hpp"
#include "detect/normalize.hpp"
#include "base/progress.hpp"
#include "detect/word_edges.hpp"

namespace tw::detect {
namespace {

// Presence is what counts, not the value: VX_DEBUG_DETECT=0 switches the dumps on as well.
bool debug_switch() {
  const char* v = std::getenv("VX_DEBUG_DETECT");
  if (!v) return false;
  // Only a value that is valid UTF-8 counts, the empty value included.
  return text::is_valid_utf8(v);
}

// Text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = text::next_code_point(s, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          text::append_utf8(out, cp);
        }
    }
  }
  out += "\"";
  return out;
}

// Counts characters rather than bytes, so columns stay aligned when the text has umlauts. Text
// already as long as `n` is returned whole, never cut.
std::string pad_right(std::string s, size_t n) {
  size_t c = text::scalar_count(s);
  if (c < n) s.append(n - c, ' ');
  return s;
}
std::string pad_left(std::string s, size_t n) {
  size_t c = text::scalar_count(s);
  if (c < n) s.insert(0, n - c, ' ');
  return s;
}
std::string num(uint64_t v) { return std::to_string(v); }
// The largest float has 39 digits before the point, so 64 bytes hold it with sign and terminator.
std::string f0(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(v));
  return buf;
}

// Written by length and not through a format string, because page text may contain percent signs
// or zero bytes.
void dump(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

std::string candidate_lines(const std::vector<RawMatch>& ms) {
  std::string out;
  for (const auto& m : ms)
    out += "  [" + pad_right(m.sensitivity_type, 14) + "] p" + pad_left(num(m.page_number), 2) + " conf=" +
           pad_right(num(m.confidence), 3) + " [" + num(m.start) + ".." + num(m.end) + ") " + debug_quote(m.text) +
           "\n";
  return out;
}

}  // namespace

// Besides cancellation, an error from the entity stage is passed on to the caller; either way the
// candidates gathered so far are dropped.
std::expected<DetectResult, CommandError> detect_document(const ParseResult& parsed,
                                                          std::optional<DetectOptions> options_in,
                                                          const std::atomic<bool>* cancel, ProgressSink* progress,
                                                          EntityRunners* runners) {
  BelowNormalPriority priority;
  const DetectOptions options = options_in ? std::move(*options_in) : DetectOptions{};
  const bool debug = debug_switch();
  auto cancelled = [&] { return cancel && cancel->load(); };

  // The views borrow from `parsed`. Categories are judged over all pages at once, before the first
  // page is searched.
  std::vector<std::string_view> texts;
  for (const auto& p : parsed.pages) texts.push_back(p.text);
  const CategorySet categories = detect_document_categories(texts);
  const std::vector<CustomMatcher> matchers = compile_custom_patterns(options.custom_patterns);

  std::vector<RawMatch> all;
  // `p` counts positions for the progress display, while candidates carry the page's own
  // `page_number`; the two need not agree.
  const uint32_t n = static_cast<uint32_t>(parsed.pages.size());
  for (uint32_t p = 1; p <= n; ++p) {
    if (cancelled()) return std::unexpected(cancelled_error());
    const ParsedPage& page = parsed.pages[p - 1];
    emit_work_progress(progress, "detect", p, n, tw::format("Seite {}/{} wird analysiert", p, n));
    const std::string normalized = normalize_page_text(page.text);
    const OffsetTables tables = build_offset_tables(normalized);
    std::vector<RawMatch> found =
        detect_sensitive_data(normalized, page.page_number, tables.byte_to_char, tables.char_to_byte);
    // Adds to the same list, so custom matches get their edges and offsets corrected together with
    // the built-in ones.
    match_custom_patterns(normalized, tables.byte_to_char, page.page_number, matchers, found);
    // Edges are judged on the normalised text: the blanks it puts between a glued label
    // and its value ("E-Mailmax@…") are edges the value keeps.
    snap_to_word_edges(text::to_u32(normalized), page.page_number, found);
    map_back(found, build_remap(page.text, normalized), static_cast<uint32_t>(text::scalar_count(page.text)));
    // The dump prints the normalised text, but the offsets of the matches below it already refer
    // to the page text, so the two need not line up where blanks were inserted.
    if (debug) {
      std::string d = "\n=== VX_DEBUG page " + num(page.page_number) + " (" + num(page.items.size()) +
                      " items) normalized-text ===\n" + normalized + "\n";
      d += "=== page " + num(page.page_number) + " items ===\n";
      for (const auto& it : page.items)
        d += "  [" + pad_left(num(it.char_start), 3) + ".." + pad_left(num(it.char_end), 3) + "] x=" + f0(it.x) +
             " y=" + f0(it.y) + " w=" + f0(it.width) + " h=" + f0(it.height) + " " + debug_quote(it.text) + "\n";
      d += "=== page " + num(page.page_number) + " raw matches (post detect_sensitive_data, PRE-dedup) n=" +
           num(found.size()) + " ===\n";
      for (const auto& m : found)
        d += "  [" + pad_right(m.sensitivity_type, 14) + "] conf=" + pad_right(num(m.confidence), 3) + " [" +
             num(m.start) + ".." + num(m.end) + ") " + debug_quote(m.text) + "\n";
      dump(d);
    }
    for (auto& m : found) all.push_back(std::move(m));
  }

  // Boosts come first so that overlap removal and the confidence floors both work on the boosted
  // list.
  apply_category_boosts(categories, all);
  remove_overlapping_candidates(all);
  if (debug) dump("\n=== POST-DEDUP all_matches n=" + num(all.size()) + " ===\n" + candidate_lines(all));
  apply_confidence_floors(all, options.min_confidence);
  if (debug) dump("\n=== POST-FILTER (min_confidence) filtered n=" + num(all.size()) + " ===\n" + candidate_lines(all));
  // Everything in the list so far came from patterns. The reset must stay ahead of the entity
  // stage: `origin` later tells model candidates apart, and clearing it afterwards would label
  // them as "regex".
  for (auto& m : all) {
    m.dictionary_nie = false;
    m.origin = 0;
  }

  if (cancelled()) return std::unexpected(cancelled_error());
  // The installed runners are asked for only when the caller passes none.
  EntityRunners& model_runners = runners ? *runners : installed_entity_runners();
  auto ner = run_entity_stage(parsed, options, model_runners, RunContext{cancel, progress}, all);
  if (!ner) return std::unexpected(ner.error());
  // The models cut words by their own tokens; their candidates get the same edges.
  if (std::any_of(all.begin(), all.end(), [](const RawMatch& m) { return m.origin != 0; }))
    for (const auto& page : parsed.pages) snap_to_word_edges(text::to_u32(page.text), page.page_number, all);

  DetectResult result;
  // These three calls may change `all` and must be finished before the code below, which stores
  // positions in that list.
  result.dictionary_kept = apply_never_list(all, options.dictionary_never);
  order_and_fuse(all);
  apply_type_filter(all, options);
  result.industry_pack = reported_industry_pack(options);
  result.ner_engine_used = ner->engine_used;
  result.ner_status = ner->status;

  // Placed in page order, so each page's text is converted once; listed in candidate order.
  std::vector<size_t> page_order(all.size());
  // Sorts positions instead of candidates. With candidates on pages 2, 1, 2 the order becomes 1,
  // 0, 2, and `boxes[i]` still belongs to `all[i]`.
  std::iota(page_order.begin(), page_order.end(), size_t{0});
  std::stable_sort(page_order.begin(), page_order.end(),
                   [&](size_t a, size_t b) { return all[a].page_number < all[b].page_number; });
  std::vector<std::optional<PlacedBox>> boxes(all.size());
  {
    // The block ends the mapper's life once the last box is placed, before the suggestions are
    // built.
    BoxMapper mapper(parsed);
    for (size_t i : page_order) boxes[i] = mapper.place(all[i]);
  }
  result.suggestions.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const RawMatch& m = all[i];
    auto& placed = boxes[i];
    // A candidate without a box is left out of the suggestions, and so out of the statistics too.
    if (!placed) continue;
    Suggestion s;
    const char* source = m.origin == 0 ? "regex" : "ner";
    // Built from source, type, page and span alone: an iban found by a pattern on page 2 at 10..32
    // becomes "regex-iban-p2-s10-e32", and the same finding gets the same id in a later run.
    s.id = tw::format("{}-{}-p{}-s{}-e{}", source, m.sensitivity_type, m.page_number, m.start, m.end);
    s.sensitivity_type = m.sensitivity_type;
    // The shown text comes from the placed box, not from `m.text`; it is moved out, so `boxes[i]`
    // is spent afterwards.
    s.detected_text = std::move(placed->detected_text);
    s.confidence = m.confidence;
    s.page_number = m.page_number;
    s.bbox_x = placed->x;
    s.bbox_y = placed->y;
    s.bbox_width = placed->width;
    s.bbox_height = placed->height;
    s.source = source;
    s.bbox_degraded = placed->degraded;
    s.dictionary_nie = m.dictionary_nie;
    result.suggestions.push_back(std::move(s));
  }
  // Has to precede the counting below, so that `stats` describes the list that is returned.
  resolve_bbox_overlaps(result.suggestions);
  if (debug) {
    std::string d = "\n=== FINAL suggestions (post resolve_bbox_overlaps) n=" + num(result.suggestions.size()) +
                    " ner=" + result.ner_engine_used + "/" + result.ner_status + " ===\n";
    for (const auto& s : result.suggestions)
      d += "  [" + pad_right(s.sensitivity_type, 14) + "] p" + pad_left(num(s.page_number), 2) + " conf=" +
           pad_right(num(s.confidence), 3) + " " + pad_right(s.source, 5) + " bbox=(" + f0(s.bbox_x) + "," +
           f0(s.bbox_y) + "," + f0(s.bbox_width) + "," + f0(s.bbox_height) + ")" +
           (s.bbox_degraded ? "  [DEGRADED]" : "") + " " + debug_quote(s.detected_text.value_or("")) + "\n";
    dump(d);
  }
  result.stats.total = static_cast<uint32_t>(result.suggestions.size());
  for (const auto& s : result.suggestions) ++result.stats.by_type[s.sensitivity_type];
  return result;
}

}  // namespace tw::detect
