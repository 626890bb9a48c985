// Normalisers and pre-tokenisers of the tokenizer files, on aligned text.
#include <sodium.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/text.hpp"
#include "detect/regex_cache.hpp"
#include "ner/tokenizer_parts.hpp"

namespace tw::ner::detail {

using Json = nlohmann::json;

// Pairs each code point with the half-open byte range it came from, shifted by `base` so that a
// piece cut from a longer text still points into the whole. With base 10, "aé" gives a at [10,11)
// and é at [11,13). Offsets are stored in 32 bits, so `base` plus the size of the text has to fit
// there.
NText aligned_text(std::string_view text, size_t base) {
  NText out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    char32_t c = text::next_code_point(text, i);
    out.push_back(NChar{c, static_cast<uint32_t>(base + at), static_cast<uint32_t>(base + i)});
  }
  return out;
}

// Drops the offsets: positions in the returned string count from its own start and say nothing
// about the ranges stored in `t`.
std::string utf8_of(const NText& t) {
  std::string s;
  s.reserve(t.size());
  for (const auto& ch : t) text::append_utf8(s, ch.c);
  return s;
}

// Tab, line feed and carriage return are control characters to Unicode, so they have to be named
// here. The space separator category adds the likes of U+00A0 and U+3000, but not the line
// separator U+2028.
bool is_bert_white_space(char32_t c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// The four ASCII ranges also take in signs that Unicode files under symbols, such as $, +, ^ and
// |. Outside ASCII only the punctuation categories count, so the euro sign is not punctuation.
bool is_bert_punctuation(char32_t c) {
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

namespace {

// The characters [from, to) of `t` replaced by `with`, each new character standing for
// all the input bytes the replaced ones covered.
void splice(NText& out, const NText& t, size_t from, size_t to, std::u32string_view with) {
  // `from` must be a valid index, since it is read before the loop. Replacing a at [0,1) and b at
  // [1,3) by two characters gives both of them [0,3). An empty `with` appends nothing, which
  // deletes the range.
  uint32_t start = t[from].start, end = t[from].end;
  for (size_t k = from; k < to; ++k) {
    start = std::min(start, t[k].start);
    end = std::max(end, t[k].end);
  }
  for (char32_t c : with) out.push_back(NChar{c, start, end});
}

// SentencePiece's compiled normalisation rules: a double-array trie over UTF-8 input
// whose values point into a pool of NUL-terminated replacements. The longest rule that
// matches at a position wins; where none matches, the character stays. The blob comes
// from a model file, so every index is checked.
class Precompiled final : public Normalizer {
 public:
  static std::expected<std::unique_ptr<Normalizer>, std::string> from_base64(const std::string& b64) {
    // Decoding yields fewer bytes than there are base64 characters, so the encoded length is room
    // enough and `len` cuts the buffer down afterwards. Spaces and line feeds are skipped; with no
    // end pointer passed, other leftover text makes the call fail.
    std::string blob(b64.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(), b64.data(), b64.size(), " \n",
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      return std::unexpected("precompiled_charsmap is not base64");
    }
    blob.resize(len);
    auto p = std::unique_ptr<Precompiled>(new Precompiled);
    if (blob.empty()) return p;  // no rules: the identity
    if (blob.size() < 4) return std::unexpected("precompiled_charsmap is truncated");
    // The first four bytes hold the size of the trie in bytes, lowest byte first. Assembling it by
    // shifts makes the result independent of the host's byte order. 08 00 00 00 means two units,
    // with the pool starting at offset 12.
    uint32_t trie_bytes = 0;
    for (int k = 3; k >= 0; --k) trie_bytes = (trie_bytes << 8) | static_cast<unsigned char>(blob[k]);
    // The blob has at least four bytes here, so the subtraction cannot wrap, while adding 4 to a
    // 32-bit size could. A size that is not a multiple of four would leave part of a unit over.
    if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4) return std::unexpected("precompiled_charsmap is truncated");
    p->units_.resize(trie_bytes / 4);
    for (size_t u = 0; u < p->units_.size(); ++u) {
      uint32_t v = 0;
      for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(blob[4 + u * 4 + k]);
      p->units_[u] = v;
    }
    // The pool may be empty; then `replacement` refuses every value and the text stays as it is.
    p->pool_ = blob.substr(4 + trie_bytes);
    return p;
  }

  // Matches on bytes but replaces whole characters: `char_at` leads from a byte position back to
  // the index in `t` whose offsets have to be kept. Output is never matched again, so one rule's
  // replacement cannot trigger another.
  void apply(NText& t) const override {
    if (units_.empty()) return;
    std::string bytes;
    std::vector<size_t> char_at;  // byte → index of the character it belongs to
    bytes.reserve(t.size());
    for (size_t k = 0; k < t.size(); ++k) {
      size_t before = bytes.size();
      text::append_utf8(bytes, t[k].c);
      char_at.insert(char_at.end(), bytes.size() - before, k);
    }
    // One entry past the last byte, so that a match reaching the end of the text also finds the
    // index just after its last character.
    char_at.push_back(t.size());
    NText out;
    out.reserve(t.size());
    size_t b = 0;
    bool changed = false;
    while (b < bytes.size()) {
      // `b` stands at the start of a character in each round: it advances either by a match that
      // passed the boundary test or by one whole sequence.
      const size_t k = char_at[b];
      size_t value = 0;
      size_t len = longest_match(std::string_view(bytes).substr(b), value);
      // A rule must end on a character boundary, and its replacement must be text.
      if (len > 0 && (b + len == bytes.size() || char_at[b + len] != char_at[b + len - 1])) {
        // A value outside the pool, or a replacement that is not UTF-8, counts as no match, and
        // the character is copied below. An empty replacement does count: `splice` adds nothing
        // and the characters disappear.
        if (auto repl = replacement(value)) {
          splice(out, t, k, char_at[b + len], *repl);
          b += len;
          changed = true;
          continue;
        }
      }
      out.push_back(t[k]);
      b += text::utf8_sequence_length(bytes, b);
    }
    if (changed) t = std::move(out);
  }

 private:
  Precompiled() = default;

  // Distance from a node to its children, combined by XOR. Bit 9 marks a far one, which is scaled
  // by 256: unit 0x1400 gives 5, while 0x1600, with bit 9 set, gives 1280.
  static uint32_t offset(uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }
  // The top bit is kept along with the low byte because it marks a unit that holds a value. Such a
  // unit can then never equal an input byte: 0x80000041 is not taken for the letter A.
  static uint32_t label(uint32_t unit) { return unit & ((1u << 31) | 0xFF); }
  static bool has_leaf(uint32_t unit) { return ((unit >> 8) & 1) != 0; }
  static uint32_t value_of(uint32_t unit) { return unit & ((1u << 31) - 1); }

  // Walks down from the root in unit 0. The position XOR the next byte is the child, whose label
  // must equal that byte; XOR with the child's own offset then leads to its children. With rules
  // for "a" and "ab", the key "abc" records 1, then 2, and stops at c, so 2 is returned. `units_`
  // must not be empty, and `value` is written only when a rule is found.
  size_t longest_match(std::string_view key, size_t& value) const {
    size_t best = 0;
    size_t pos = offset(units_[0]);
    for (size_t i = 0; i < key.size(); ++i) {
      const auto byte = static_cast<unsigned char>(key[i]);
      pos ^= byte;
      if (pos >= units_.size()) break;
      const uint32_t unit = units_[pos];
      if (label(unit) != byte) break;
      pos ^= offset(unit);
      if (pos >= units_.size()) break;
      // A rule ends here. Its value lies where a zero byte would lead, at the base of the
      // children. The walk goes on, since a longer rule may still follow.
      if (has_leaf(unit)) {
        best = i + 1;
        value = value_of(units_[pos]);
      }
    }
    return best;
  }

  // `at` is a byte position in the pool. A last entry without its NUL is accepted and runs to the
  // end of the pool.
  std::optional<std::u32string> replacement(size_t at) const {
    if (at >= pool_.size()) return std::nullopt;
    size_t end = pool_.find('\0', at);
    if (end == std::string::npos) end = pool_.size();
    std::string_view s = std::string_view(pool_).substr(at, end - at);
    if (!text::is_valid_utf8(s)) return std::nullopt;
    return text::to_u32(s);
  }

  std::vector<uint32_t> units_;
  std::string pool_;
};

// Replaces the matches of a regular expression or, when `regex_` is null, of a literal. The search
// runs on UTF-8 bytes and the hits are carried back to characters through the same byte-to-index
// table as in `Precompiled`.
class Replace final : public Normalizer {
 public:
  Replace(detect::RegexPtr regex, std::string literal, std::u32string content)
      : regex_(std::move(regex)), literal_(std::move(literal)), content_(std::move(content)) {}

  void apply(NText& t) const override {
    std::string bytes;
    std::vector<size_t> char_at;
    for (size_t k = 0; k < t.size(); ++k) {
      size_t before = bytes.size();
      text::append_utf8(bytes, t[k].c);
      char_at.insert(char_at.end(), bytes.size() - before, k);
    }
    char_at.push_back(t.size());
    std::vector<std::pair<size_t, size_t>> matches;
    if (regex_) {
      regex_->for_each_match(bytes, [&](const detect::Match& m) {
        // Empty matches are dropped. They cover no character whose offsets a replacement could
        // take over, and one at the end of the text would make `splice` read past `t`.
        if (m.end() > m.start()) matches.emplace_back(m.start(), m.end());
        return true;
      });
    } else if (!literal_.empty()) {
      // The search resumes behind each hit, so hits do not overlap: "aa" is found in "aaaaa" at 0
      // and 2. An empty literal is kept out above because this loop would find the same place for
      // ever.
      for (size_t at = bytes.find(literal_); at != std::string::npos; at = bytes.find(literal_, at + literal_.size()))
        matches.emplace_back(at, at + literal_.size());
    }
    if (matches.empty()) return;
    NText out;
    size_t k = 0;
    // Relies on the matches being in ascending order without overlap, since `k` only moves
    // forward: copy up to the match, replace it, jump behind it.
    for (auto [s, e] : matches) {
      const size_t cs = char_at[s], ce = char_at[e];
      while (k < cs) out.push_back(t[k++]);
      if (content_.empty()) {
        k = ce;
        continue;
      }
      splice(out, t, cs, ce, content_);
      k = ce;
    }
    while (k < t.size()) out.push_back(t[k++]);
    t = std::move(out);
  }

 private:
  detect::RegexPtr regex_;
  std::string literal_;
  std::u32string content_;
};

// Trims white space at the chosen ends and leaves the offsets of the rest alone. In text of
// nothing but white space the left scan reaches the end, the right one stops at once, and an empty
// text remains.
class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}
  void apply(NText& t) const override {
    size_t b = 0, e = t.size();
    if (left_)
      while (b < e && text::is_white_space(t[b].c)) ++b;
    if (right_)
      while (e > b && text::is_white_space(t[e - 1].c)) --e;
    t = NText(t.begin() + static_cast<std::ptrdiff_t>(b), t.begin() + static_cast<std::ptrdiff_t>(e));
  }

 private:
  bool left_, right_;
};

// Each character alone through an ICU transform; what comes out stays aligned to it.
std::u32string per_char_nfd(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  // The instance is shared and belongs to ICU, so it is not freed here. If ICU fails, the
  // character is passed on unchanged instead of being lost.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
  if (U_FAILURE(err)) return std::u32string(1, c);
  icu::UnicodeString s(static_cast<UChar32>(c));
  icu::UnicodeString d = nfd->normalize(s, err);
  if (U_FAILURE(err)) return std::u32string(1, c);
  std::u32string out;
  // ICU strings hold UTF-16, where a character above U+FFFF takes two units. Stepping by the
  // character's own length keeps its second half from being read as another character.
  for (int32_t i = 0; i < d.length();) {
    UChar32 cp = d.char32At(i);
    out.push_back(static_cast<char32_t>(cp));
    i += U16_LENGTH(cp);
  }
  return out;
}

// May return more than one character. Since the neighbours are not visible, a rule that depends on
// position in a word, such as the Greek final sigma, cannot take effect.
std::u32string per_char_lower(char32_t c) {
  std::string s;
  text::append_utf8(s, c);
  return text::to_u32(text::to_lower(s));
}

// Covers ideographs only. Hiragana, katakana and Hangul lie outside these ranges and so stay
// joined to their neighbours.
bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Tab, line feed and carriage return are excluded first: they would count as control characters
// and be removed, joining the words on both sides, where `BertNormalizer` turns them into spaces.
bool is_bert_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// Applies up to four steps to one character at a time, in fixed order: cleaning, spacing of
// ideographs, accent removal, lower case. What a character turns into carries that character's
// byte range.
class BertNormalizer final : public Normalizer {
 public:
  BertNormalizer(bool clean, bool chinese, bool strip_accents, bool lowercase)
      : clean_(clean), chinese_(chinese), strip_(strip_accents), lower_(lowercase) {}

  void apply(NText& t) const override {
    NText out;
    out.reserve(t.size());
    for (const NChar& ch : t) {
      char32_t c = ch.c;
      if (clean_) {
        if (c == 0 || c == 0xFFFD || is_bert_control(c)) continue;
        if (is_bert_white_space(c)) c = ' ';
      }
      if (chinese_ && is_cjk(c)) {
        // The added spaces get empty ranges, so they claim no input bytes. An ideograph at [3,6)
        // becomes a space at [3,3), itself at [3,6) and a space at [6,6).
        out.push_back(NChar{' ', ch.start, ch.start});
        out.push_back(NChar{c, ch.start, ch.end});
        out.push_back(NChar{' ', ch.end, ch.end});
        // Skips the steps below. Decomposition would otherwise replace a compatibility ideograph
        // such as U+F900 by its unified form.
        continue;
      }
      std::u32string piece(1, c);
      // é decomposes to e and U+0301, and the mark is dropped; a mark standing alone leaves
      // nothing. The rest stays decomposed, so a Hangul syllable comes out as its separate
      // letters, each with the range of the syllable.
      if (strip_) {
        std::u32string d = per_char_nfd(c);
        piece.clear();
        for (char32_t x : d)
          if (u_charType(static_cast<UChar32>(x)) != U_NON_SPACING_MARK) piece.push_back(x);
      }
      if (lower_) {
        std::u32string l;
        for (char32_t x : piece) l += per_char_lower(x);
        piece = std::move(l);
      }
      for (char32_t x : piece) out.push_back(NChar{x, ch.start, ch.end});
    }
    t = std::move(out);
  }

 private:
  bool clean_, chinese_, strip_, lower_;
};

// Character-wise transforms named by the tokenizer file.
class CharMap final : public Normalizer {
 public:
  enum class Kind { Lowercase, Nfd, StripAccents };
  explicit CharMap(Kind k) : kind_(k) {}
  void apply(NText& t) const override {
    NText out;
    out.reserve(t.size());
    for (const NChar& ch : t) {
      std::u32string piece;
      switch (kind_) {
        case Kind::Lowercase:
          piece = per_char_lower(ch.c);
          break;
        case Kind::Nfd:
          piece = per_char_nfd(ch.c);
          break;
        case Kind::StripAccents:
          // Drops only marks that are characters of their own. A precomposed é passes unchanged
          // unless an `Nfd` step has split it before.
          if (u_charType(static_cast<UChar32>(ch.c)) != U_NON_SPACING_MARK) piece.push_back(ch.c);
          break;
      }
      for (char32_t x : piece) out.push_back(NChar{x, ch.start, ch.end});
    }
    t = std::move(out);
  }

 private:
  Kind kind_;
};

// Each part works on what the one before left, so their order matters. The offsets still refer to
// the original text at the end, because they travel with the characters. An empty list changes
// nothing.
class NormalizerSequence final : public Normalizer {
 public:
  explicit NormalizerSequence(std::vector<std::unique_ptr<Normalizer>> parts) : parts_(std::move(parts)) {}
  void apply(NText& t) const override {
    for (const auto& p : parts_) p->apply(t);
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> parts_;
};

// A value of another type, null included, is treated like a missing key and yields the fallback
// rather than an error.
bool json_bool(const Json& spec, const char* key, bool fallback) {
  auto it = spec.find(key);
  return it != spec.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// ---------------------------------------------------------------------------
// Pre-tokenisers

class Metaspace final : public PreTokenizer {
 public:
  enum class Prepend { Always, First, Never };
  Metaspace(char32_t replacement, Prepend prepend, bool split)
      : replacement_(replacement), prepend_(prepend), split_(split) {}

  void split(NText t, bool first_section, std::vector<NText>& words) const override {
    // Has to come before the test of the first character below, so that text starting with a space
    // does not get a second marker. Only U+0020 is converted, not tabs or line feeds.
    for (NChar& ch : t)
      if (ch.c == ' ') ch.c = replacement_;
    const bool prepend = prepend_ == Prepend::Always || (prepend_ == Prepend::First && first_section);
    if (prepend && !t.empty() && t.front().c != replacement_)
      t.insert(t.begin(), NChar{replacement_, t.front().start, t.front().start});
    if (!split_) {
      if (!t.empty()) words.push_back(std::move(t));
      return;
    }
    NText word;
    for (const NChar& ch : t) {
      // `exchange` hands the finished word over and leaves `word` empty for the next one; the
      // marker itself goes to the new word.
      if (ch.c == replacement_ && !word.empty()) words.push_back(std::exchange(word, {}));
      word.push_back(ch);
    }
    if (!word.empty()) words.push_back(std::move(word));
  }

 private:
  char32_t replacement_;
  Prepend prepend_;
  bool split_;
};

// White space removed, every punctuation character a word of its own. A combining mark
// is neither, so it stays inside its word.
class BertPreTokenizer final : public PreTokenizer {
 public:
  void split(NText t, bool, std::vector<NText>& words) const override {
    NText word;
    for (const NChar& ch : t) {
      if (is_bert_white_space(ch.c)) {
        if (!word.empty()) words.push_back(std::exchange(word, {}));
      } else if (is_bert_punctuation(ch.c)) {
        if (!word.empty()) words.push_back(std::exchange(word, {}));
        // The word before is closed first, which keeps text order: "don't" gives don, ' and t. The
        // offsets show whether two words touched.
        words.push_back(NText{ch});
      } else {
        word.push_back(ch);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
};

// Punctuation stays attached: "Hi, you" gives "Hi," and "you". Runs of white space produce no
// empty words.
class WhitespaceSplit final : public PreTokenizer {
 public:
  void split(NText t, bool, std::vector<NText>& words) const override {
    NText word;
    for (const NChar& ch : t) {
      if (text::is_white_space(ch.c)) {
        if (!word.empty()) words.push_back(std::exchange(word, {}));
      } else {
        word.push_back(ch);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
};

// Feeds each piece made by one part through the next part, keeping text order. Without parts, the
// text comes out as a single word.
class PreTokenizerSequence final : public PreTokenizer {
 public:
  explicit PreTokenizerSequence(std::vector<std::unique_ptr<PreTokenizer>> parts) : parts_(std::move(parts)) {}
  void split(NText t, bool first_section, std::vector<NText>& words) const override {
    std::vector<NText> current{std::move(t)};
    for (const auto& p : parts_) {
      std::vector<NText> next;
      // Only the first piece of the first section still counts as the start. "a b" split at white
      // space and then given to a `Metaspace` with `Prepend::First` becomes ▁a and b.
      for (size_t i = 0; i < current.size(); ++i) p->split(std::move(current[i]), first_section && i == 0, next);
      current = std::move(next);
    }
    for (auto& w : current) words.push_back(std::move(w));
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> parts_;
};

// A missing or non-text type becomes an empty string, which matches no known name and ends in the
// factories' "unsupported" error.
std::string type_of(const Json& spec) {
  auto it = spec.find("type");
  return it != spec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::unique_ptr<Normalizer> make_bert_normalizer(bool clean_text, bool chinese_chars, bool strip_accents,
                                                 bool lowercase) {
  return std::make_unique<BertNormalizer>(clean_text, chinese_chars, strip_accents, lowercase);
}

std::unique_ptr<PreTokenizer> make_bert_pre_tokenizer() { return std::make_unique<BertPreTokenizer>(); }

// Has three outcomes: an error, a normaliser, or success with a null pointer, which means there is
// nothing to apply. A caller must test the pointer as well as the result. Lists are built by
// recursion, and the first bad item fails the whole list.
std::expected<std::unique_ptr<Normalizer>, std::string> make_normalizer(const Json& spec) {
  if (spec.is_null()) return nullptr;
  if (!spec.is_object()) return std::unexpected("normalizer is not an object");
  const std::string type = type_of(spec);
  if (type == "Sequence") {
    auto list = spec.find("normalizers");
    if (list == spec.end() || !list->is_array()) return std::unexpected("normalizer Sequence without a list");
    std::vector<std::unique_ptr<Normalizer>> parts;
    for (const auto& item : *list) {
      auto part = make_normalizer(item);
      if (!part) return std::unexpected(part.error());
      // An item that asks for nothing yields null and is left out, because `NormalizerSequence`
      // calls its parts without a test.
      if (*part) parts.push_back(std::move(*part));
    }
    return std::make_unique<NormalizerSequence>(std::move(parts));
  }
  if (type == "Precompiled") {
    auto it = spec.find("precompiled_charsmap");
    if (it == spec.end() || it->is_null()) return nullptr;
    if (!it->is_string()) return std::unexpected("precompiled_charsmap is not text");
    return Precompiled::from_base64(it->get<std::string>());
  }
  if (type == "Replace") {
    auto pattern = spec.find("pattern");
    auto content = spec.find("content");
    if (pattern == spec.end() || !pattern->is_object() || content == spec.end() || !content->is_string())
      return std::unexpected("normalizer Replace needs a pattern and a content");
    const std::string with = content->get<std::string>();
    if (!text::is_valid_utf8(with)) return std::unexpected("normalizer Replace content is not UTF-8");
    // "String" wins when both kinds of pattern are present. The null regex is what makes `Replace`
    // search for the literal.
    if (auto s = pattern->find("String"); s != pattern->end() && s->is_string())
      return std::make_unique<Replace>(nullptr, s->get<std::string>(), text::to_u32(with));
    if (auto r = pattern->find("Regex"); r != pattern->end() && r->is_string()) {
      auto compiled = detect::compile_regex(r->get<std::string>());
      if (!compiled) return std::unexpected(format("normalizer Replace pattern: {}", compiled.error()));
      return std::make_unique<Replace>(std::move(*compiled), std::string(), text::to_u32(with));
    }
    return std::unexpected("normalizer Replace pattern is neither String nor Regex");
  }
  if (type == "Strip") return std::make_unique<Strip>(json_bool(spec, "strip_left", true), json_bool(spec, "strip_right", true));
  if (type == "BertNormalizer") {
    // Accent removal follows the lower-case setting unless the file gives a boolean: with
    // "lowercase" false and "strip_accents" null, accents stay.
    const bool lower = json_bool(spec, "lowercase", true);
    return make_bert_normalizer(json_bool(spec, "clean_text", true), json_bool(spec, "handle_chinese_chars", true),
                                json_bool(spec, "strip_accents", lower), lower);
  }
  if (type == "Lowercase") return std::make_unique<CharMap>(CharMap::Kind::Lowercase);
  if (type == "NFD") return std::make_unique<CharMap>(CharMap::Kind::Nfd);
  if (type == "StripAccents") return std::make_unique<CharMap>(CharMap::Kind::StripAccents);
  return std::unexpected(format("unsupported normalizer `{}`", type));
}

// Follows the same contract as `make_normalizer`: null in the file is a success holding a null
// pointer, and such items are left out of a sequence.
std::expected<std::unique_ptr<PreTokenizer>, std::string> make_pre_tokenizer(const Json& spec) {
  if (spec.is_null()) return nullptr;
  if (!spec.is_object()) return std::unexpected("pre_tokenizer is not an object");
  const std::string type = type_of(spec);
  if (type == "Sequence") {
    auto list = spec.find("pretokenizers");
    if (list == spec.end() || !list->is_array()) return std::unexpected("pre_tokenizer Sequence without a list");
    std::vector<std::unique_ptr<PreTokenizer>> parts;
    for (const auto& item : *list) {
      auto part = make_pre_tokenizer(item);
      if (!part) return std::unexpected(part.error());
      if (*part) parts.push_back(std::move(*part));
    }
    return std::make_unique<PreTokenizerSequence>(std::move(parts));
  }
  if (type == "Metaspace") {
    char32_t replacement = U'\u2581';
    if (auto r = spec.find("replacement"); r != spec.end() && r->is_string()) {
      // Text that is not UTF-8 is mapped to an empty string, so that the length test rejects it
      // together with empty and longer values.
      std::u32string rs = text::is_valid_utf8(r->get<std::string>()) ? text::to_u32(r->get<std::string>()) : U"";
      if (rs.size() != 1) return std::unexpected("Metaspace replacement must be one character");
      replacement = rs[0];
    }
    // Files written before "prepend_scheme" existed say "add_prefix_space".
    Metaspace::Prepend prepend = json_bool(spec, "add_prefix_space", true) ? Metaspace::Prepend::Always
                                                                           : Metaspace::Prepend::Never;
    // A scheme given as text overrides "add_prefix_space"; an unknown one is an error, while a
    // value that is not text is ignored.
    if (auto p = spec.find("prepend_scheme"); p != spec.end() && p->is_string()) {
      const std::string s = p->get<std::string>();
      if (s == "always") prepend = Metaspace::Prepend::Always;
      else if (s == "first") prepend = Metaspace::Prepend::First;
      else if (s == "never") prepend = Metaspace::Prepend::Never;
      else return std::unexpected(format("unsupported Metaspace prepend_scheme `{}`", s));
    }
    return std::make_unique<Metaspace>(replacement, prepend, json_bool(spec, "split", true));
  }
  if (type == "BertPreTokenizer") return make_bert_pre_tokenizer();
  if (type == "WhitespaceSplit") return std::make_unique<WhitespaceSplit>();
  return std::unexpected(format("unsupported pre_tokenizer `{}`", type));
}

}  // namespace tw::ner::detail
