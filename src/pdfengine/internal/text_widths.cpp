#include "pdfengine/internal/text_widths.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "pdfengine/internal/content_lexer.hpp"
#include "pdfengine/redact.hpp"

namespace tw::pdf::detail {
namespace {

bool glyph_removed(const fz_quad& q, const std::vector<Rect>& areas) {
  const fz_rect b = fz_rect_from_quad(q);
  return glyph_removed_by(Rect{b.x0, b.y0, b.x1, b.y1}, areas);
}

float along(fz_point d, fz_point a, fz_point b) { return (b.x - a.x) * d.x + (b.y - a.y) * d.y; }

// The right edge of the areas that cover the glyph, left-to-right lines only.
float covering_edge(const fz_quad& q, const std::vector<fz_rect>& areas) {
  const fz_rect b = fz_rect_from_quad(q);
  float edge = -INFINITY;
  for (const auto& a : areas)
    if (!fz_is_empty_rect(fz_intersect_rect(b, a))) edge = std::max(edge, a.x1);
  return edge;
}

struct PlacedChar {
  const fz_stext_char* ch;
  fz_point dir;
};

fz_point advance_end(const fz_stext_char* c) {
  return fz_make_point(c->origin.x + (c->quad.ur.x - c->quad.ul.x), c->origin.y + (c->quad.ur.y - c->quad.ul.y));
}

// Whether `b` sits on the baseline of `a`: the engine's text extraction may split one
// shown string into several lines where a wide gap opens, yet the displacement spans it.
bool same_baseline(const PlacedChar& a, const PlacedChar& b) {
  if (std::fabs(a.dir.x - b.dir.x) > 0.01f || std::fabs(a.dir.y - b.dir.y) > 0.01f) return false;
  const fz_point normal = fz_make_point(-a.dir.y, a.dir.x);
  const float size = a.ch->size > 0 ? a.ch->size : 1;
  return std::fabs(along(normal, a.ch->origin, b.ch->origin)) < 0.2f * size;
}

RemovedRun make_run(const std::vector<PlacedChar>& chars, size_t first, size_t last, fz_point follow,
                    const std::vector<fz_rect>& areas) {
  const PlacedChar& head = chars[first];
  const fz_point dir = head.dir;
  const float size = head.ch->size > 0 ? head.ch->size : 1;
  RemovedRun run;
  run.widths.push_back(along(dir, head.ch->origin, follow) / size * 1000);
  run.widths.push_back(along(dir, head.ch->origin, advance_end(chars[last].ch)) / size * 1000);
  if (first > 0 && same_baseline(head, chars[first - 1])) {
    // The pen after the glyph before: its box end, or its origin where the extracted
    // box is wider than the advance the engine shows it with (a space without a glyph).
    run.widths.push_back(along(dir, advance_end(chars[first - 1].ch), follow) / size * 1000);
    run.widths.push_back(along(dir, chars[first - 1].ch->origin, follow) / size * 1000);
  }
  // The engine writes one displacement per text-showing operator: where a text
  // positioning or a change of character spacing falls inside the run (a space before the
  // word removed with it), the displacement spans only the glyphs from there to the end,
  // or from the start to there. Those spans name the text as well.
  for (size_t k = first + 1; k <= last; ++k) {
    run.widths.push_back(along(dir, chars[k].ch->origin, follow) / size * 1000);
    run.widths.push_back(along(dir, head.ch->origin, chars[k].ch->origin) / size * 1000);
  }
  run.size = size;
  run.follow = follow.x;
  run.origin = head.ch->origin;
  run.dir = dir;
  const bool ltr = dir.x > 0.99f && std::fabs(dir.y) < 0.02f;
  if (ltr) run.edge = covering_edge(chars[last].ch->quad, areas);
  return run;
}

// A wide gap inside a removed run may be the start of another text object, where the
// engine writes one displacement per object instead of one for the whole run.
bool gap_between(const PlacedChar& a, const PlacedChar& b) {
  const float size = a.ch->size > 0 ? a.ch->size : 1;
  return std::fabs(along(a.dir, advance_end(a.ch), b.ch->origin)) > 0.5f * size;
}

// A character without an advance of its own: the further letters of a ligature ("fi"
// read as "f" and "i") stand at the glyph's end with an empty box. The engine removes the
// glyph as a whole, yet such a letter never meets an area itself.
bool no_advance(const PlacedChar& c) {
  const float size = c.ch->size > 0 ? c.ch->size : 1;
  return std::fabs(along(c.dir, c.ch->origin, advance_end(c.ch))) < 1e-3f * size;
}

void page_runs(const std::vector<PlacedChar>& chars, const std::vector<fz_rect>& areas, std::vector<RemovedRun>& out) {
  std::vector<Rect> rects;
  for (const auto& a : areas) rects.push_back(Rect{a.x0, a.y0, a.x1, a.y1});
  size_t i = 0;
  while (i < chars.size()) {
    if (!glyph_removed(chars[i].ch->quad, rects)) {
      ++i;
      continue;
    }
    const size_t first = i;
    // The next character with an advance after `k`, on the run's baseline or not.
    auto next_glyph = [&](size_t k) {
      ++k;
      while (k < chars.size() && no_advance(chars[k]) && same_baseline(chars[first], chars[k])) ++k;
      return k;
    };
    size_t last = i;
    for (size_t j = next_glyph(i);
         j < chars.size() && glyph_removed(chars[j].ch->quad, rects) && same_baseline(chars[first], chars[j]);
         j = next_glyph(j))
      last = j;
    i = next_glyph(last);
    const bool has_follow = i < chars.size() && same_baseline(chars[first], chars[i]);
    const fz_point follow = has_follow ? chars[i].ch->origin : advance_end(chars[last].ch);
    out.push_back(make_run(chars, first, last, follow, areas));
    size_t seg = first;
    for (size_t k = first; k < last; ++k) {
      if (!gap_between(chars[k], chars[k + 1])) continue;
      out.push_back(make_run(chars, seg, k, chars[k + 1].ch->origin, areas));
      seg = k + 1;
    }
    if (seg != first) out.push_back(make_run(chars, seg, last, follow, areas));
  }
}

std::string number_text(float v) {
  char buf[48];
  const int len = std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(v));
  size_t n = len > 0 ? std::min(static_cast<size_t>(len), sizeof buf - 1) : 0;
  while (n > 0 && buf[n - 1] == '0') --n;
  if (n > 0 && buf[n - 1] == '.') --n;
  if (n == 0 || (n == 2 && buf[0] == '-' && buf[1] == '0')) return std::string(1, '0');
  return std::string(buf, n);
}

// How far (points) a rewritten displacement may move the text after a removed run.
constexpr float kMaxMove = 2.0f;

// The displacement that replaces `n` when `n` is a removal's displacement. `carry`
// (page units) is how far earlier rewrites on the same line already moved the text.
//
// The engine writes the removed distance over the font size, ignoring the horizontal
// scaling Th that the shown number is scaled by again: under `80 Tz` the text after the
// run would move back by a fifth of the run. So the number that keeps the text in place
// is the engine's over Th, and one unit of it moves the text by the size times Th.
std::optional<float> masked(const PlacedNumber& number, std::vector<RemovedRun>& runs, std::vector<bool>& used,
                            float& carry) {
  const float n = number.value;
  const float th = number.scaling;
  // The font size in page space, where the number's placing is unknown taken from the
  // run: the text engine's glyph size is the font size times sqrt(Th).
  auto em = [&](const RemovedRun& r) { return number.em > 0 ? number.em : r.size / std::sqrt(th); };
  if (-n < 1) return std::nullopt;
  int best = -1;
  for (size_t i = 0; i < runs.size(); ++i) {
    // A kerning or spacing number of another line may equal the run by chance: taking
    // it would leave the run's own displacement unmasked.
    if (!on_run_line(number, runs[i])) continue;
    const float width = -n * em(runs[i]) / runs[i].size;  // in the run's widths
    for (float w : runs[i].widths) {
      if (std::fabs(w - width) > std::max(1.0f, 0.002f * w)) continue;
      if (best < 0 || (used[static_cast<size_t>(best)] && !used[i])) best = static_cast<int>(i);
    }
    if (best >= 0 && !used[static_cast<size_t>(best)]) break;
  }
  if (best < 0) return std::nullopt;
  used[static_cast<size_t>(best)] = true;
  const RemovedRun& run = runs[static_cast<size_t>(best)];
  const float unit = em(run) * th / 1000;
  const float kept = n / th;  // the number that leaves the following text where it was
  // A rewritten number must not name another run of the line either (the same word
  // with the space after it, say): neither by the distance it moves the text nor read
  // as a plain advance.
  auto names_width = [&](float c) {
    for (const auto& r : runs) {
      if (!on_run_line(number, r)) continue;
      const float moved = c * em(r) * th / r.size, plain = c * em(r) / r.size;
      if (std::any_of(r.widths.begin(), r.widths.end(), [&](float w) {
            return std::fabs(moved - w) < 2 || std::fabs(plain - w) < 2 || std::fabs(c - w) < 2;
          }))
        return true;
    }
    return false;
  };
  // The following text goes to the whole point nearest to where it was, at or right of
  // the box edge (a place the box shows) and at most kMaxMove away, where the
  // displacement names no removed run.
  if (std::isfinite(run.edge)) {
    std::optional<float> best_move;
    for (float target = std::ceil(std::max(run.edge, run.follow - kMaxMove)); target <= run.follow + kMaxMove;
         target += 1) {
      const float move = target - run.follow;
      if (std::fabs(move - carry) < 0.25f || (best_move && std::fabs(*best_move) <= std::fabs(move))) continue;
      if (!names_width(-(kept - (move - carry) / unit))) best_move = move;
    }
    if (best_move) {
      const float rewritten = kept - (*best_move - carry) / unit;
      carry = *best_move;
      return rewritten;
    }
  }
  // Otherwise the displacement is coarsened to a tenth of the size, off the round
  // hundreds (fixed-pitch and TeX fonts have advances that are round); on large type a
  // tenth of the size would move the text by several points, so the step is a point there.
  const float step = std::min(100.0f, 1.0f / unit);
  const float offset = 0.37f * step;
  const float wanted = -kept - carry / unit;
  float coarse = (std::floor((wanted - offset) / step) + 1) * step + offset;
  while (names_width(coarse)) coarse += step;
  carry += (coarse + kept) * unit;
  return -coarse;
}

}  // namespace

// The page's content streams and its form XObjects (nested ones too), each once. Runs
// inside an engine call: every container lives in the caller's frame.
namespace {

struct StreamWalk {
  std::vector<pdf_obj*> streams;
  size_t contents = 0;  // the first ones are the page's content streams
  std::set<int> seen;
  std::vector<std::pair<pdf_obj*, int>> pending;
};

void content_streams(fz_context* ctx, pdf_page* page, StreamWalk& w) {
  pdf_obj* contents = pdf_page_contents(ctx, page);
  if (pdf_is_array(ctx, contents)) {
    for (int i = 0; i < pdf_array_len(ctx, contents); ++i)
      if (pdf_is_stream(ctx, pdf_array_get(ctx, contents, i))) w.streams.push_back(pdf_array_get(ctx, contents, i));
  } else if (pdf_is_stream(ctx, contents)) {
    w.streams.push_back(contents);
  }
  w.contents = w.streams.size();
  w.pending.emplace_back(pdf_page_resources(ctx, page), 0);
  while (!w.pending.empty()) {
    pdf_obj* res = w.pending.back().first;
    const int depth = w.pending.back().second;
    w.pending.pop_back();
    pdf_obj* xobjects = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    for (int i = 0; i < pdf_dict_len(ctx, xobjects); ++i) {
      pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
      if (!pdf_is_stream(ctx, x) || pdf_dict_get(ctx, x, PDF_NAME(Subtype)) != PDF_NAME(Form)) continue;
      if (!w.seen.insert(pdf_to_num(ctx, x)).second) continue;
      w.streams.push_back(x);
      if (depth < 8) w.pending.emplace_back(pdf_dict_get(ctx, x, PDF_NAME(Resources)), depth + 1);
    }
  }
}

}  // namespace

Result<std::vector<pdf_obj*>> page_streams(pdf_page* page) {
  StreamWalk walk;
  auto st = call([&](fz_context* ctx) { content_streams(ctx, page, walk); });
  if (!st) return fail(std::move(st.error()));
  return std::move(walk.streams);
}

Result<std::string> stream_bytes(pdf_obj* stream) {
  fz_buffer* buf = nullptr;
  auto st = call([&](fz_context* ctx) { buf = pdf_load_stream(ctx, stream); });
  if (!st) return fail(std::move(st.error()));
  unsigned char* data = nullptr;
  const size_t len = fz_buffer_storage(current_context(), buf, &data);
  std::string bytes(reinterpret_cast<const char*>(data), len);
  fz_drop_buffer(current_context(), buf);
  return bytes;
}

Status replace_stream_bytes(pdf_document* doc, pdf_obj* stream, std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  return call([&](fz_context* ctx) {
    fz_buffer* out = fz_new_buffer_from_copied_data(ctx, data, size);
    fz_try(ctx) { pdf_update_stream(ctx, doc, stream, out, 0); }
    fz_always(ctx) { fz_drop_buffer(ctx, out); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
}

namespace {

fz_point unit(fz_point v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y);
  return len > 0 ? fz_make_point(v.x / len, v.y / len) : fz_make_point(1, 0);
}

// Follows the operators that move the text line; glyph advances along the line are not
// needed to know which line a number stands on.
void track_line(std::string_view op, const std::vector<float>& nums, LineState& st) {
  auto last = [&](size_t k) { return nums[nums.size() - k]; };
  auto next_line = [&](float tx, float ty) { st.line = fz_concat(fz_translate(tx, ty), st.line); };
  if (op == "q") {
    if (st.saved.size() < 64) st.saved.push_back({st.ctm, st.scaling, st.font_size});
  } else if (op == "Q") {
    if (!st.saved.empty()) {
      st.ctm = st.saved.back().ctm;
      st.scaling = st.saved.back().scaling;
      st.font_size = st.saved.back().font_size;
      st.saved.pop_back();
    }
  } else if (op == "Tz" && !nums.empty()) {
    // A negative or zero scaling mirrors or collapses the glyphs; no run is measured there.
    if (last(1) > 0) st.scaling = last(1) / 100;
  } else if (op == "Tf" && !nums.empty()) {
    st.font_size = std::fabs(last(1));
  } else if (op == "cm" && nums.size() >= 6) {
    st.ctm = fz_concat(fz_make_matrix(last(6), last(5), last(4), last(3), last(2), last(1)), st.ctm);
  } else if (op == "BT") {
    st.line = fz_identity;
  } else if (op == "Tm" && nums.size() >= 6) {
    st.line = fz_make_matrix(last(6), last(5), last(4), last(3), last(2), last(1));
  } else if ((op == "Td" || op == "TD") && nums.size() >= 2) {
    if (op == "TD") st.leading = -last(1);
    next_line(last(2), last(1));
  } else if (op == "TL" && !nums.empty()) {
    st.leading = last(1);
  } else if (op == "T*" || op == "'" || op == "\"") {
    next_line(0, -st.leading);
  }
}

}  // namespace

std::vector<NumberToken> tj_number_tokens(std::string_view s) {
  LineState state;
  return tj_number_tokens(s, state);
}

std::vector<NumberToken> tj_number_tokens(std::string_view s, LineState& state) {
  std::vector<NumberToken> out;
  std::vector<float> operands;  // the numbers before the next operator, outside arrays
  std::vector<NumberToken> pending;  // numbers of the open array
  int depth = 0;
  bool array_closed = false;  // the last token closed an array
  bool repositioned = true;   // a text position operator since the last reported number
  ContentLexer lexer(s);
  ContentToken t;
  while (lexer.next(t)) {
    const bool closed_before = array_closed;
    array_closed = false;
    if (t.kind == ContentTokenKind::ArrayOpen) {
      if (depth == 0) pending.clear();
      ++depth;
    } else if (t.kind == ContentTokenKind::ArrayClose) {
      if (depth > 0) --depth;
      array_closed = depth == 0;
    } else if (t.kind == ContentTokenKind::Number) {
      if (depth == 0) {
        const std::string copy(lexer.text(t));
        if (operands.size() < 16) operands.push_back(std::strtof(copy.c_str(), nullptr));
      } else {
        char* end = nullptr;
        const std::string copy(lexer.text(t));
        const float v = std::strtof(copy.c_str(), &end);
        if (end && *end == '\0') pending.push_back(NumberToken{t.offset, t.length, v});
      }
    } else if (t.kind == ContentTokenKind::Word) {
      const std::string_view word = lexer.text(t);
      track_line(word, operands, state);
      operands.clear();
      if (word == "TJ" && closed_before) {
        const fz_matrix m = fz_concat(state.line, state.ctm);
        const fz_point origin = fz_transform_point(fz_make_point(0, 0), m);
        const fz_point dir = unit(fz_transform_vector(fz_make_point(1, 0), m));
        for (auto& p : pending) {
          p.repositioned = repositioned;
          p.origin = origin;
          p.dir = dir;
          p.scaling = state.scaling;
          p.em = state.font_size * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
          repositioned = false;
        }
        out.insert(out.end(), pending.begin(), pending.end());
        pending.clear();
      } else if (word == "BT" || word == "ET" || word == "Td" || word == "TD" || word == "Tm" || word == "T*" ||
                 word == "'" || word == "\"" || word == "Q") {
        repositioned = true;
      }
    }
  }
  return out;
}

Result<std::vector<RemovedRun>> removed_runs(fz_page* page, const std::vector<fz_rect>& areas) {
  std::vector<RemovedRun> runs;
  if (areas.empty()) return runs;
  fz_stext_page* text = nullptr;
  auto st = call([&](fz_context* ctx) {
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_INHIBIT_SPACES | FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE;
    text = fz_new_stext_page_from_page(ctx, page, &opts);
  });
  if (!st) return fail(std::move(st.error()));
  std::vector<PlacedChar> chars;
  for (fz_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
      for (fz_stext_char* c = l->first_char; c; c = c->next) chars.push_back(PlacedChar{c, l->dir});
  }
  page_runs(chars, areas, runs);
  fz_drop_stext_page(current_context(), text);
  return runs;
}

bool on_run_line(const PlacedNumber& number, const RemovedRun& run) {
  TextArrayNumber n{number.value, std::nullopt};
  if (number.placed) n.line = TextLine{number.origin.x, number.origin.y, number.dir.x, number.dir.y};
  return stands_on_run_line(n, RemovedRunWidths{{}, TextLine{run.origin.x, run.origin.y, run.dir.x, run.dir.y}, run.size});
}

namespace {

// Calls `each(stream, content, tokens placed in page space)` for every stream of the page:
// the content streams share one text state, form XObjects are not placed.
template <class Each>
Status for_each_placed_stream(pdf_page* page, Each&& each) {
  StreamWalk walk;
  fz_matrix to_page = fz_identity;
  auto st = call([&](fz_context* ctx) {
    content_streams(ctx, page, walk);
    pdf_page_transform(ctx, page, nullptr, &to_page);
  });
  if (!st) return fail(std::move(st.error()));
  const size_t contents = walk.contents;
  LineState state;
  for (size_t k = 0; k < walk.streams.size(); ++k) {
    TW_TRY(content, stream_bytes(walk.streams[k]));
    LineState form_state;
    const bool placed = k < contents;
    const std::vector<NumberToken> tokens = tj_number_tokens(content, placed ? state : form_state);
    std::vector<PlacedNumber> numbers;
    numbers.reserve(tokens.size());
    for (const auto& t : tokens) {
      PlacedNumber n{t.value, placed, t.origin, t.dir, t.scaling, 0};
      if (placed) {
        n.em = t.em * std::sqrt(std::fabs(to_page.a * to_page.d - to_page.b * to_page.c));
        n.origin = fz_transform_point(t.origin, to_page);
        n.dir = unit(fz_transform_vector(t.dir, to_page));
      }
      numbers.push_back(n);
    }
    auto done = each(walk.streams[k], content, tokens, numbers);
    if (!done) return fail(std::move(done.error()));
  }
  return {};
}

}  // namespace

Result<int> mask_removed_widths(pdf_page* page, const std::vector<RemovedRun>& runs) {
  if (runs.empty()) return 0;
  std::vector<RemovedRun> pool = runs;
  std::vector<bool> used(pool.size(), false);
  int changed = 0;
  auto st = for_each_placed_stream(page, [&](pdf_obj* stream, const std::string& content,
                                             const std::vector<NumberToken>& tokens,
                                             const std::vector<PlacedNumber>& numbers) -> Status {
    std::string rewritten;
    size_t at = 0;
    int here = 0;
    float carry = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
      const NumberToken& t = tokens[k];
      if (t.repositioned) carry = 0;
      auto m = masked(numbers[k], pool, used, carry);
      if (!m) continue;
      rewritten.append(content, at, t.offset - at);
      rewritten += number_text(*m);
      at = t.offset + t.length;
      ++here;
    }
    if (!here) return {};
    rewritten.append(content, at, std::string::npos);
    auto replaced = replace_stream_bytes(page->doc, stream, rewritten);
    if (!replaced) return fail(std::move(replaced.error()));
    changed += here;
    return {};
  });
  if (!st) return fail(std::move(st.error()));
  return changed;
}

Result<std::vector<PlacedNumber>> placed_text_array_numbers(pdf_page* page) {
  std::vector<PlacedNumber> out;
  auto st = for_each_placed_stream(page, [&](pdf_obj*, const std::string&, const std::vector<NumberToken>&,
                                             const std::vector<PlacedNumber>& numbers) -> Status {
    // In run widths: the distance the number moves the text over the engine's glyph size.
    for (PlacedNumber n : numbers) {
      n.value *= std::sqrt(n.scaling);
      out.push_back(n);
    }
    return {};
  });
  if (!st) return fail(std::move(st.error()));
  return out;
}

}  // namespace tw::pdf::detail
