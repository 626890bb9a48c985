/*
 * Turns text into token ids with byte offsets, and cuts long texts into overlapping windows. A
 * `Tokenizer` is built from a JSON file or from a BERT vocabulary; both ways fill an `Impl` and
 * close with `finish`. `encode` cuts the added tokens out of the raw text, sends the sections
 * between them through normaliser, pre-tokeniser and subword model, and places the special tokens
 * of the template around the result. Characters carry their source range through these steps, so
 * the offsets refer to the original input and not to the normalised text.
 */
#include "ner/tokenizer.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/format.hpp"
#include "base/text.hpp"
#include "detect/chars.hpp"
#include "ner/tokenizer_parts.hpp"

namespace tw::ner {

using Json = nlohmann::json;
using namespace detail;

namespace {

// A token the file adds to the vocabulary; it is cut out of the input before
// normalisation and never split.
struct AddedToken {
  std::string content;
  uint32_t id = 0;
  bool special = false;
  // Matches only where no letter, digit or underscore touches it.
  bool single_word = false;
  // White space before the token is swallowed with it and reaches no section.
  bool lstrip = false;
  // The same for white space after it.
  bool rstrip = false;
};

// One element of the post-processor's template for a single text.
struct TemplatePart {
  bool sequence = false;  // the text's own tokens; otherwise special tokens
  // As long as `tokens`: `window` reads both lists with one index.
  std::vector<uint32_t> ids;
  std::vector<std::string> tokens;
  uint32_t type_id = 0;
};

// A token before post-processing.
struct RawToken {
  uint32_t id;
  std::string text;
  // In bytes of the whole input, not of the section the token came from.
  TokenOffsets offsets;
};

bool is_word_char(char32_t c) { return c == '_' || detect::is_alphanumeric(c); }

// Needs `at` above 0. Steps back over UTF-8 continuation bytes to the first byte of the character:
// in "aé", 3 gives 1.
size_t previous_char_start(std::string_view text, size_t at) {
  size_t p = at - 1;
  while (p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
  return p;
}

// Two normalised characters made from the same input characters.
bool same_source(const NChar& a, const NChar& b) { return a.start < a.end && a.start == b.start && a.end == b.end; }

// Stands in for the template when no special tokens are wanted, so `window` needs only one loop.
const std::vector<TemplatePart>& plain_template() {
  static const std::vector<TemplatePart> parts{TemplatePart{true, {}, {}, 0}};
  return parts;
}

using IdLookup = std::function<std::optional<uint32_t>(std::string_view)>;

}  // namespace

struct Tokenizer::Impl {
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<SubwordModel> model;
  std::vector<AddedToken> added;  // longest first, so the longest match wins
  // Added tokens are kept apart from the model's vocabulary, in both directions. The lookups ask
  // these maps first, so an added token wins over a model entry with the same text or id.
  std::unordered_map<std::string, uint32_t> added_ids;
  std::map<uint32_t, std::string> added_by_id;
  std::vector<TemplatePart> single{TemplatePart{true, {}, {}, 0}};
  std::optional<Truncation> truncation;
  SpecialTokenIds special;

  // The number of tokens the template adds to one text. `set_truncation` and `encode` take it off
  // the window length to find the room left for text.
  size_t added_count() const {
    size_t n = 0;
    for (const auto& p : single)
      if (!p.sequence) n += p.ids.size();
    return n;
  }

  std::optional<uint32_t> token_to_id(std::string_view token) const {
    if (auto it = added_ids.find(std::string(token)); it != added_ids.end()) return it->second;
    return model->token_to_id(token);
  }

  void add_token(AddedToken t) {
    // An empty token would match at every position without moving on, and the loop in `tokenize`
    // would never end.
    if (t.content.empty()) return;
    added_ids[t.content] = t.id;
    added_by_id[t.id] = t.content;
    added.push_back(std::move(t));
  }

  // Has to run after the added tokens, the model and the template are in place, since it sorts the
  // first and derives the special ids from all three. The sort is stable, so tokens of equal
  // length keep the order in which they were added.
  void finish() {
    std::stable_sort(added.begin(), added.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
    auto first_of = [&](std::initializer_list<std::string_view> names) -> std::optional<uint32_t> {
      for (auto n : names)
        if (auto id = token_to_id(n)) return id;
      return std::nullopt;
    };
    // A special part at the front of the template gives `cls` its first id, and one at the end
    // gives `sep` its last. For `<s>`, text, `</s>` these are the ids of the two markers.
    for (const auto& p : single) {
      if (p.sequence || p.ids.empty()) continue;
      if (!special.cls && &p == &single.front()) special.cls = p.ids.front();
      if (&p == &single.back()) special.sep = p.ids.back();
    }
    // Reached when the template has no special part at that end, as with a file without a
    // post-processor. The usual names are tried in order and the first one known wins; if none is
    // known, the id stays empty.
    if (!special.cls) special.cls = first_of({"<s>", "[CLS]"});
    if (!special.sep) special.sep = first_of({"</s>", "[SEP]"});
    special.pad = first_of({"<pad>", "[PAD]"});
    special.mask = first_of({"<mask>", "[MASK]"});
    special.unk = model->unk_id();
  }

  // The added token that starts at byte `at`, if any (the longest).
  const AddedToken* added_at(std::string_view text, size_t at) const {
    for (const auto& t : added) {
      // `compare` cuts the range at the end of the text, so a token longer than what is left
      // simply does not match.
      if (text.compare(at, t.content.size(), t.content) != 0) continue;
      // A longer token refused here does not end the search; a shorter one may still match. As a
      // single word, "cat" is found in "cat." but not in "cats".
      if (t.single_word) {
        if (at > 0 && is_word_char(detect::code_point_before(text, at))) continue;
        size_t end = at + t.content.size();
        if (end < text.size() && is_word_char(detect::code_point_at(text, end))) continue;
      }
      return &t;
    }
    return nullptr;
  }

  std::expected<std::vector<RawToken>, CommandError> tokenize(std::string_view text) const {
    std::vector<RawToken> out;
    size_t section_start = 0;
    bool first_section = true;
    auto flush = [&](size_t end) -> std::expected<void, CommandError> {
      if (end > section_start) {
        auto r = tokenize_section(text.substr(section_start, end - section_start), section_start, first_section, out);
        if (!r) return r;
      }
      // Cleared even when the section was empty, so the text after an added token at the very
      // start no longer counts as the first section.
      first_section = false;
      return {};
    };
    if (!added.empty()) {
      for (size_t at = 0; at < text.size();) {
        const AddedToken* t = added_at(text, at);
        if (!t) {
          // Moves by whole characters, so that no match is tried inside one, and by at least one
          // byte, so that the loop always ends.
          at += std::max<size_t>(1, text::utf8_sequence_length(text, at));
          continue;
        }
        size_t begin = at, end = at + t->content.size();
        // Stops at `section_start`, because white space before it already belongs to the previous
        // added token.
        if (t->lstrip)
          while (begin > section_start && text::is_white_space(detect::code_point_before(text, begin)))
            begin = previous_char_start(text, begin);
        if (auto r = flush(begin); !r) return std::unexpected(r.error());
        if (t->rstrip)
          while (end < text.size() && text::is_white_space(detect::code_point_at(text, end)))
            end += text::utf8_sequence_length(text, end);
        // The offsets cover the token's own bytes; stripped white space is left out of them. The
        // section before it was flushed first, which keeps `out` in text order.
        out.push_back(RawToken{t->id, t->content, TokenOffsets{at, at + t->content.size()}});
        section_start = end;
        at = end;
      }
    }
    if (auto r = flush(text.size()); !r) return std::unexpected(r.error());
    return out;
  }

  // Appends the tokens of one stretch between added tokens. `base` is where the section starts in
  // the input, and giving it to `aligned_text` makes the offsets count from the start of the whole
  // text. Without a pre-tokeniser the section goes to the model as one word.
  std::expected<void, CommandError> tokenize_section(std::string_view section, size_t base, bool first_section,
                                                     std::vector<RawToken>& out) const {
    NText t = aligned_text(section, base);
    if (normalizer) normalizer->apply(t);
    std::vector<NText> words;
    if (pre_tokenizer) {
      pre_tokenizer->split(std::move(t), first_section, words);
    } else if (!t.empty()) {
      words.push_back(std::move(t));
    }
    std::vector<Piece> pieces;
    for (const NText& word : words) {
      pieces.clear();
      if (auto r = model->tokenize(word, pieces); !r) return std::unexpected(CommandError::msg(r.error()));
      for (auto& p : pieces) {
        // `p.begin` must be a valid index even for a piece without characters, because it is read
        // before the loop. The minimum and maximum over all characters give the piece's range, so
        // their source ranges need not be in order.
        TokenOffsets o{word[p.begin].start, word[p.begin].end};
        for (size_t k = p.begin; k < p.end; ++k) {
          o.start = std::min<size_t>(o.start, word[k].start);
          o.end = std::max<size_t>(o.end, word[k].end);
        }
        // A token that ends inside the expansion of one input character ("ﬁ" → "f",
        // "i") ends where that character begins, as SentencePiece counts it; the next
        // token takes the character.
        if (p.end > p.begin && p.end < word.size() && same_source(word[p.end - 1], word[p.end]))
          o.end = std::max<size_t>(o.start, word[p.end].start);
        out.push_back(RawToken{p.id, std::move(p.text), o});
      }
    }
    return {};
  }

  // Builds one window from the template: the text tokens go where the sequence part stands, the
  // special tokens around them. All entries go through `push`, which keeps the parallel lists
  // equally long. The attention mask is 1 throughout, since no padding is added here.
  Encoding window(std::span<const RawToken> tokens, bool add_special) const {
    Encoding e;
    auto push = [&](uint32_t id, std::string tok, TokenOffsets o, uint32_t type_id, bool is_special) {
      e.ids.push_back(id);
      e.tokens.push_back(std::move(tok));
      e.offsets.push_back(o);
      e.type_ids.push_back(type_id);
      e.special_tokens_mask.push_back(is_special ? 1 : 0);
      e.attention_mask.push_back(1);
    };
    for (const auto& part : add_special ? single : plain_template()) {
      if (part.sequence) {
        for (const auto& t : tokens) push(t.id, t.text, t.offsets, part.type_id, false);
      } else {
        // Special tokens come from no place in the text, so they get default offsets and are
        // marked in the mask for the reader to skip.
        for (size_t i = 0; i < part.ids.size(); ++i) push(part.ids[i], part.tokens[i], {}, part.type_id, true);
      }
    }
    return e;
  }
};

namespace {

std::expected<std::vector<TemplatePart>, std::string> template_of(const Json& pp, const IdLookup& lookup);

// An id or type id as the file writes it: a whole number that fits 32 bits. A fraction or
// a number beyond the range has no value to convert to.
std::optional<uint32_t> as_id(const Json& v) {
  // The range is tested on the 64-bit value. Casting first would turn 4294967296 into 0 and accept
  // it.
  if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v.get<uint64_t>());
}

// The "type_id" of a template part, 0 when absent.
std::optional<uint32_t> type_id_of(const Json& part) {
  // An empty result means that the key is there but holds no usable id; an absent key is no error.
  auto it = part.find("type_id");
  return it == part.end() ? std::optional<uint32_t>(0) : as_id(*it);
}

// "cls": ["<s>", 0] in the Roberta and Bert processors.
std::expected<TemplatePart, std::string> pair_part(const Json& pp, const char* key) {
  auto it = pp.find(key);
  if (it == pp.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_string() || !as_id((*it)[1]))
    return std::unexpected(format("post_processor `{}` is not [token, id]", key));
  return TemplatePart{false, {*as_id((*it)[1])}, {(*it)[0].get<std::string>()}, 0};
}

// Reduces the different post-processors to one list of parts for a single text. The Roberta and
// Bert forms become `cls`, text, `sep`; a template is translated item by item; a sequence calls
// this function again for its members. A processor or part that is not understood is an error,
// because ignoring it would give the model other special tokens than the file asks for.
std::expected<std::vector<TemplatePart>, std::string> template_of(const Json& pp, const IdLookup& lookup) {
  if (pp.is_null()) return std::vector<TemplatePart>{TemplatePart{true, {}, {}, 0}};
  const std::string type = pp.value("type", "");
  if (type == "RobertaProcessing" || type == "BertProcessing") {
    auto cls = pair_part(pp, "cls");
    if (!cls) return std::unexpected(cls.error());
    auto sep = pair_part(pp, "sep");
    if (!sep) return std::unexpected(sep.error());
    return std::vector<TemplatePart>{*cls, TemplatePart{true, {}, {}, 0}, *sep};
  }
  if (type == "TemplateProcessing") {
    auto single = pp.find("single");
    auto specials = pp.find("special_tokens");
    if (single == pp.end() || !single->is_array()) return std::unexpected("TemplateProcessing without `single`");
    std::vector<TemplatePart> parts;
    for (const auto& item : *single) {
      if (auto seq = item.find("Sequence"); seq != item.end()) {
        const auto type_id = seq->is_object() ? type_id_of(*seq) : std::nullopt;
        if (!type_id) return std::unexpected("TemplateProcessing part not understood");
        parts.push_back(TemplatePart{true, {}, {}, *type_id});
        continue;
      }
      auto sp = item.find("SpecialToken");
      if (sp == item.end() || !sp->is_object()) return std::unexpected("TemplateProcessing part not understood");
      const std::string name = sp->value("id", "");
      const auto type_id = type_id_of(*sp);
      if (!type_id) return std::unexpected("TemplateProcessing part not understood");
      TemplatePart part{false, {}, {}, *type_id};
      // The file's own entry comes first, since it may expand one name into several ids. The
      // vocabulary is asked only when the name is not listed there.
      if (specials != pp.end() && specials->is_object() && specials->contains(name)) {
        const Json& s = (*specials)[name];
        // The two lists must be equally long, because `window` reads a token for each id.
        if (!s.contains("ids") || !s["ids"].is_array() || !s.contains("tokens") || !s["tokens"].is_array() ||
            s["ids"].size() != s["tokens"].size())
          return std::unexpected(format("TemplateProcessing special token `{}` not understood", name));
        for (size_t i = 0; i < s["ids"].size(); ++i) {
          if (!as_id(s["ids"][i]) || !s["tokens"][i].is_string())
            return std::unexpected(format("TemplateProcessing special token `{}` not understood", name));
          part.ids.push_back(*as_id(s["ids"][i]));
          part.tokens.push_back(s["tokens"][i].get<std::string>());
        }
      } else if (auto id = lookup(name)) {
        part.ids.push_back(*id);
        part.tokens.push_back(name);
      } else {
        return std::unexpected(format("TemplateProcessing special token `{}` is not in the vocabulary", name));
      }
      parts.push_back(std::move(part));
    }
    return parts;
  }
  if (type == "Sequence") {
    // Newer files chain a byte-level step (offsets only) and the template; the template
    // decides the special tokens.
    std::vector<TemplatePart> parts{TemplatePart{true, {}, {}, 0}};
    for (const auto& p : pp.value("processors", Json::array())) {
      const std::string t = p.value("type", "");
      if (t == "TemplateProcessing" || t == "RobertaProcessing" || t == "BertProcessing") {
        auto r = template_of(p, lookup);
        if (!r) return r;
        // When several members carry special tokens, the last one replaces those before it.
        parts = std::move(*r);
      } else {
        return std::unexpected(format("unsupported post_processor `{}`", t));
      }
    }
    return parts;
  }
  return std::unexpected(format("unsupported post_processor `{}`", type));
}

}  // namespace

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

std::expected<Tokenizer, CommandError> Tokenizer::from_json(std::string_view json_bytes) {
  if (!text::is_valid_utf8(json_bytes)) return std::unexpected(CommandError::msg("tokenizer file is not UTF-8 text"));
  Json doc;
  try {
    doc = Json::parse(json_bytes);
  } catch (const Json::exception& e) {
    return std::unexpected(CommandError::msg(e.what()));
  }
  if (!doc.is_object()) return std::unexpected(CommandError::msg("tokenizer file is not a JSON object"));
  auto fail = [](const std::string& m) { return std::unexpected(CommandError::msg(m)); };
  // `value` and `get` throw when a key holds another type than expected. The catch at the end
  // turns this into an ordinary error, so a malformed file is reported like any other failure.
  try {
    auto impl = std::make_unique<Impl>();
    auto model = make_model(doc.value("model", Json()));
    if (!model) return fail(model.error());
    impl->model = std::move(*model);
    auto norm = make_normalizer(doc.value("normalizer", Json()));
    if (!norm) return fail(norm.error());
    impl->normalizer = std::move(*norm);
    auto pre = make_pre_tokenizer(doc.value("pre_tokenizer", Json()));
    if (!pre) return fail(pre.error());
    impl->pre_tokenizer = std::move(*pre);
    for (const auto& a : doc.value("added_tokens", Json::array())) {
      if (!a.is_object() || !a.contains("id") || !as_id(a["id"]) || !a.contains("content") || !a["content"].is_string())
        return fail("added token without id and content");
      impl->add_token(AddedToken{a["content"].get<std::string>(), *as_id(a["id"]), a.value("special", false),
                                 a.value("single_word", false), a.value("lstrip", false), a.value("rstrip", false)});
    }
    const Impl& ref = *impl;
    // Comes after the model and the added tokens, because the lookup asks both for the ids of
    // special tokens the template does not define itself.
    auto parts = template_of(doc.value("post_processor", Json()), [&](std::string_view t) { return ref.token_to_id(t); });
    if (!parts) return fail(parts.error());
    impl->single = std::move(*parts);
    impl->finish();
    Tokenizer tok(std::move(impl));
    // Applies only to cutting on the right, which is also the default. A file with another
    // direction, or with `null` here, loads without truncation.
    if (auto tr = doc.find("truncation"); tr != doc.end() && tr->is_object() && tr->value("direction", "Right") == "Right") {
      // A count written as a fraction or beyond 64 bits has no value to convert to.
      auto count = [&](const char* key, size_t fallback) -> std::optional<size_t> {
        auto it = tr->find(key);
        if (it == tr->end()) return fallback;
        if (!it->is_number_unsigned()) return std::nullopt;
        return it->get<size_t>();
      };
      const auto max_length = count("max_length", 512), stride = count("stride", 0);
      if (!max_length || !stride) return fail("truncation max_length and stride must be counts");
      // Runs after the template is set, since the check subtracts the number of its special
      // tokens.
      if (auto r = tok.set_truncation(Truncation{*max_length, *stride}); !r) return std::unexpected(r.error());
    }
    return tok;
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

// A token's id is its line number, counted from 0. Blank lines store nothing but still count, so
// the ids after them stay right. A final line without a line break is read too, and a carriage
// return at the end of a line is removed.
std::expected<Tokenizer, CommandError> Tokenizer::from_bert_vocab(std::string_view vocab_text) {
  std::unordered_map<std::string, uint32_t> vocab;
  uint32_t line_no = 0;
  for (size_t pos = 0; pos < vocab_text.size(); ++line_no) {
    size_t nl = vocab_text.find('\n', pos);
    std::string_view line = vocab_text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? vocab_text.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!text::is_valid_utf8(line))
      return std::unexpected(CommandError::msg(format("line {} of the vocabulary is not UTF-8", line_no + 1)));
    std::string token = text::trim_white_space(line);
    if (!token.empty()) vocab[token] = line_no;  // a repeated token keeps its later line
  }
  static constexpr std::string_view kSpecials[] = {"[UNK]", "[PAD]", "[SEP]", "[CLS]", "[MASK]"};
  // Checked before the ids are read: `vocab[...]` below would otherwise insert an absent token
  // with the id 0.
  for (auto s : kSpecials)
    if (!vocab.contains(std::string(s)))
      return std::unexpected(CommandError::msg(format("the vocabulary lacks the special token {}", s)));
  auto impl = std::make_unique<Impl>();
  for (auto s : kSpecials) impl->add_token(AddedToken{std::string(s), vocab[std::string(s)], true});
  // Read now because `vocab` is moved into the model further down.
  const uint32_t cls = vocab["[CLS]"], sep = vocab["[SEP]"];
  impl->normalizer = make_bert_normalizer(true, true, false, false);
  impl->pre_tokenizer = make_bert_pre_tokenizer();
  impl->model = make_wordpiece(std::move(vocab), "[UNK]", "##", 100);
  impl->single = {TemplatePart{false, {cls}, {"[CLS]"}, 0}, TemplatePart{true, {}, {}, 0},
                  TemplatePart{false, {sep}, {"[SEP]"}, 0}};
  impl->finish();
  return Tokenizer(std::move(impl));
}

// A window must leave room for at least one text token, and the stride must be smaller than that
// room, or the next window would not start later than the last. With 512 tokens and two special
// ones the largest stride is 509. The length is compared first, so the subtraction cannot wrap. A
// refused setting leaves the old one in place; an empty one turns truncation off.
std::expected<void, CommandError> Tokenizer::set_truncation(std::optional<Truncation> truncation) {
  if (truncation) {
    const size_t added = impl_->added_count();
    if (truncation->max_length <= added || truncation->stride >= truncation->max_length - added) {
      return std::unexpected(CommandError::msg(
          format("a window of {} tokens with {} special tokens cannot advance with a stride of {}",
                 truncation->max_length, added, truncation->stride)));
    }
  }
  impl_->truncation = truncation;
  return {};
}

std::expected<Encoding, CommandError> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  if (!text::is_valid_utf8(text)) return std::unexpected(CommandError::msg("input is not valid UTF-8"));
  auto tokens = impl_->tokenize(text);
  if (!tokens) return std::unexpected(tokens.error());
  const std::vector<RawToken>& all = *tokens;
  const size_t added = add_special_tokens ? impl_->added_count() : 0;
  // The special tokens count towards the limit. A text that fits, an empty one included, gives a
  // single window with nothing in `overflowing`.
  if (!impl_->truncation || all.size() + added <= impl_->truncation->max_length)
    return impl_->window(all, add_special_tokens);
  // Windows of `room` text tokens, each starting `stride` tokens before the previous
  // one ended, until one reaches the end.
  const size_t room = impl_->truncation->max_length - added;
  // At least 1, so the loop moves forward. For a length of 6, two special tokens and a stride of
  // 1, `room` is 4 and `step` is 3: ten text tokens give the windows 0–3, 3–6 and 6–9, and the
  // last one reaches the end.
  const size_t step = room - std::min(impl_->truncation->stride, room - 1);
  std::vector<Encoding> windows;
  for (size_t start = 0;; start += step) {
    const size_t stop = std::min(start + room, all.size());
    windows.push_back(impl_->window(std::span(all).subspan(start, stop - start), add_special_tokens));
    if (stop == all.size()) break;
  }
  Encoding first = std::move(windows.front());
  // The further windows hang on the first in text order. A caller that reads only the returned
  // encoding sees just the beginning of a long text.
  first.overflowing.assign(std::make_move_iterator(windows.begin() + 1), std::make_move_iterator(windows.end()));
  return first;
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const { return impl_->token_to_id(token); }

std::optional<std::string> Tokenizer::id_to_token(uint32_t id) const {
  if (auto it = impl_->added_by_id.find(id); it != impl_->added_by_id.end()) return it->second;
  return impl_->model->id_to_token(id);
}

// One more than the highest added id when that exceeds the model's size, so that each added id is
// a valid index. A model of 100 entries with an added token 102 gives 103, although 100 and 101
// are unused.
size_t Tokenizer::vocab_size() const {
  size_t n = impl_->model->vocab_size();
  for (const auto& [id, _] : impl_->added_by_id) n = std::max<size_t>(n, size_t(id) + 1);
  return n;
}

const SpecialTokenIds& Tokenizer::special_ids() const { return impl_->special; }
size_t Tokenizer::added_special_tokens() const { return impl_->added_count(); }

// Counts the bytes that begin a character: in "aéb", byte 3 gives 2. An offset inside a character
// counts that character, and one past the end gives the length of the whole text.
size_t char_offset(std::string_view text, size_t byte_offset) {
  size_t n = 0;
  for (size_t i = 0; i < byte_offset && i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace tw::ner
