/*
 * Unpacks a compressed RTF stream and turns RTF into plain text, in two independent steps that a
 * caller chains. The unpacker checks the header, then either copies the stored bytes or replays
 * literals and back-references through a circular dictionary. The reader walks the RTF once,
 * keeping a stack of group states that decides whether a character is emitted. Code-page bytes and
 * UTF-16 halves wait in small buffers and must be flushed before later text is appended, or the
 * output order breaks. If the RTF declares itself a wrapper around HTML, the collected output is
 * that HTML and goes through the HTML-to-text conversion last.
 */
#include "imports/rtf_text.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "imports/codepage.hpp"
#include "imports/html_text.hpp"

namespace tw::imports {

namespace {

// The dictionary's fixed start ([MS-OXRTFCP]); "\r\n" are the two bytes CR and LF.
constexpr std::string_view kDictionaryPrefix =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript \\fdecor MS "
    "Sans "
    "SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// Back-references address the dictionary by absolute position, so one byte missing from or added
// to the prefix would garble the text they copy.
static_assert(kDictionaryPrefix.size() == 207);
constexpr size_t kDictionarySize = 4096;
constexpr uint32_t kCompressed = 0x75465A4C;  // "LZFu"
constexpr uint32_t kStored = 0x414C454D;      // "MELA"
constexpr size_t kHeaderSize = 16;

// Reads four bytes at `at`, least significant first: 4C 5A 46 75 gives 0x75465A4C. There is no
// bounds check, so the caller must make sure that `at` + 4 lies within `b`.
uint32_t u32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// Groups nested deeper than this share the innermost state: real RTF nests a few dozen
// levels, and the state stack must not grow with a hostile file.
constexpr size_t kMaxGroupDepth = 1024;

// State that RTF scopes to a group: "{" copies the enclosing state and "}" drops the copy, so a
// change made inside a group ends with it.
struct Group {
  bool skip = false;      // a destination that holds no text
  bool html_tag = false;  // a piece of the wrapped HTML's markup
  bool html_rtf = false;  // RTF-only text that the wrapped HTML does not have
  int uc = 1;             // fallback characters after each \u
};

// Destinations whose content is no text of the message. Each opens its group; "\\*"
// marks any further one a reader may pass over.
constexpr std::array<std::string_view, 22> kSkipped = {
    "fonttbl",    "colortbl",          "stylesheet",         "info",    "pict",      "objdata",
    "objclass",   "themedata",         "datastore",          "fldinst", "listtable", "rsidtbl",
    "generator",  "listoverridetable", "xmlnstbl",           "filetbl", "revtbl",    "sp",
    "nonshppict", "latentstyles",      "colorschememapping", "mmathPr"};

struct Symbol {
  std::string_view word;
  char32_t cp;
};
constexpr std::array<Symbol, 12> kSymbols = {{{"tab", U'\t'},
                                              {"cell", U'\t'},
                                              {"emdash", U'\u2014'},
                                              {"endash", U'\u2013'},
                                              {"bullet", U'\u2022'},
                                              {"lquote", U'\u2018'},
                                              {"rquote", U'\u2019'},
                                              {"ldblquote", U'\u201C'},
                                              {"rdblquote", U'\u201D'},
                                              {"emspace", U' '},
                                              {"enspace", U' '},
                                              {"qmspace", U' '}}};
constexpr std::array<std::string_view, 6> kBreaks = {"par", "line", "row", "sect", "page", "softline"};

// Output passes through `bytes_` or `high_surrogate_` on its way to `out_`. At most one of the two
// is pending at a time: `byte` drops a lone surrogate before it stores, and `unicode` flushes the
// bytes before it keeps a high half.
class RtfReader {
 public:
  RtfReader(std::string_view rtf, uint32_t code_page) : rtf_(rtf), code_page_(code_page) {}

  // Meant for one call per reader, since it moves `out_` away and leaves the other state as it
  // ended. The base group pushed here is never popped, so `top` stays valid even with surplus
  // closing braces.
  std::string run() {
    groups_.push_back(Group{});
    while (i_ < rtf_.size()) {
      const char c = rtf_[i_];
      if (c == '{') {
        ++i_;
        open_group();
      } else if (c == '}') {
        ++i_;
        close_group();
      } else if (c == '\\') {
        ++i_;
        control();
      } else {
        ++i_;
        // Line ends in the source are layout of the file, not of the text.
        if (c == '\r' || c == '\n' || c == '\0') continue;
        if (take_fallback()) continue;
        if (static_cast<unsigned char>(c) >= 0x80) {
          byte(c);
        } else {
          character(static_cast<char32_t>(c));
        }
      }
    }
    drop_lone_high();
    flush_bytes();
    if (!html_) return std::move(out_);
    return html_to_text(out_);
  }

 private:
  Group& top() { return groups_.back(); }
  // In HTML mode, markup from an htmltag group comes out even where `html_rtf` is set, and
  // ordinary text comes out unless it is set. `skip` outranks both.
  bool emitting() {
    const Group& g = top();
    if (g.skip) return false;
    return !html_ || g.html_tag || !g.html_rtf;
  }

  void open_group() {
    pending_star_ = false;
    fallback_ = 0;
    if (groups_.size() >= kMaxGroupDepth) {
      // Counts the openings that got no state of their own, so that as many closings are absorbed
      // before a real group is popped. With the stack full, three "{" raise this to 3 and the next
      // three "}" bring it back to 0.
      ++overflow_;
      return;
    }
    groups_.push_back(top());
    first_word_ = true;
  }
  void close_group() {
    pending_star_ = false;
    fallback_ = 0;
    if (overflow_ > 0) {
      --overflow_;
    } else if (groups_.size() > 1) {
      flush_bytes();
      groups_.pop_back();
    }
  }

  // \uN is followed by N characters for readers without Unicode; they are passed over.
  bool take_fallback() {
    if (fallback_ == 0) return false;
    --fallback_;
    return true;
  }

  // Collects code-page bytes instead of decoding them singly, because a double-byte code page
  // spells one character as two \'hh. Escapes below 0x80 come here too, as they may be the second
  // half of such a pair.
  void byte(char c) {
    if (!emitting()) return;
    drop_lone_high();
    bytes_.push_back(c);
  }
  // A high surrogate that no low one follows.
  void drop_lone_high() {
    if (high_surrogate_ == 0) return;
    flush_bytes();
    text::append_utf8(out_, U'\uFFFD');
    high_surrogate_ = 0;
  }
  void flush_bytes() {
    if (bytes_.empty()) return;
    // Created at the first flush, by which time the header has usually had its chance to name the
    // code page.
    if (!decoder_) decoder_ = std::make_unique<CodePageDecoder>(code_page_);
    decoder_->decode(bytes_, out_);
    bytes_.clear();
  }
  void character(char32_t cp) {
    if (!emitting()) return;
    drop_lone_high();
    flush_bytes();
    text::append_utf8(out_, cp);
  }
  void unicode(int32_t value) {
    // RTF writes the number as signed 16-bit, so units above 32767 arrive negative: -10179 + 65536
    // = 55357, which is 0xD83D.
    uint32_t unit = static_cast<uint32_t>(value < 0 ? value + 65536 : value) & 0xFFFF;
    // Set before the `emitting` check, so the count is the same whether or not the character
    // itself is shown.
    fallback_ = static_cast<size_t>(std::max(top().uc, 0));
    if (!emitting()) return;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      drop_lone_high();
      flush_bytes();
      high_surrogate_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (high_surrogate_ == 0) {
        character(U'\uFFFD');
        return;
      }
      const char32_t cp = 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00);
      // Must be cleared before `character`, which would otherwise take the half for a lone one and
      // emit U+FFFD first.
      high_surrogate_ = 0;
      character(cp);
      return;
    }
    character(static_cast<char32_t>(unit));
  }

  void control() {
    if (i_ >= rtf_.size()) return;
    const char c = rtf_[i_];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      ++i_;
      symbol(c);
      return;
    }
    const size_t start = i_;
    while (i_ < rtf_.size() && i_ - start < 32 &&
           ((rtf_[i_] >= 'a' && rtf_[i_] <= 'z') || (rtf_[i_] >= 'A' && rtf_[i_] <= 'Z')))
      ++i_;
    const std::string_view word = rtf_.substr(start, i_ - start);
    bool has_param = false;
    bool negative = false;
    int64_t param = 0;
    if (i_ < rtf_.size() && rtf_[i_] == '-') {
      negative = true;
      ++i_;
    }
    for (int digits = 0; i_ < rtf_.size() && rtf_[i_] >= '0' && rtf_[i_] <= '9'; ++i_, ++digits) {
      has_param = true;
      // Digits past the tenth are consumed but ignored, so the value cannot overflow 64 bits; the
      // clamp below then fits it to 32, turning 9999999999 into 2147483647.
      if (digits < 10) param = param * 10 + (rtf_[i_] - '0');
    }
    if (negative) param = -param;
    param = std::clamp<int64_t>(param, INT32_MIN, INT32_MAX);
    // One space after a control word is its delimiter, not text; a second space is kept.
    if (i_ < rtf_.size() && rtf_[i_] == ' ') ++i_;
    control_word(word, has_param, static_cast<int32_t>(param));
  }

  void symbol(char c) {
    first_word_ = false;
    if (c == '*') {
      pending_star_ = true;
      return;
    }
    if (c == '\'') {
      int value = 0;
      int digits = 0;
      for (; digits < 2 && i_ < rtf_.size(); ++digits, ++i_) {
        const char h = rtf_[i_];
        const int d = (h >= '0' && h <= '9')   ? h - '0'
                      : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                      : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                               : -1;
        // The offending character is not consumed, so the main loop reads it again as ordinary
        // input.
        if (d < 0) break;
        value = value * 16 + d;
      }
      // `take_fallback` stands first so that a broken escape also uses up one fallback character.
      if (take_fallback() || digits < 2) return;
      byte(static_cast<char>(value));
      return;
    }
    if (take_fallback()) return;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        character(static_cast<char32_t>(c));
        break;
      case '~':
        character(U'\u00A0');
        break;
      case '_':
        character(U'-');
        break;
      // For a backslash before CR LF, the CR gives the line feed and the main loop passes over the
      // LF, so one break results.
      case '\r':
      case '\n':
        character(U'\n');
        break;
      default:
        // "\-" (an optional hyphen) and the formula and index marks add nothing.
        break;
    }
  }

  void control_word(std::string_view word, bool has_param, int32_t param) {
    const bool star = std::exchange(pending_star_, false);
    const bool first = std::exchange(first_word_, false);
    fallback_ = 0;
    // Has to precede the star test: these groups open with "\*" and would be skipped as unknown
    // destinations, losing the markup.
    if (html_ && word == "htmltag") {
      top().html_tag = true;
      return;
    }
    if (star || (first && std::find(kSkipped.begin(), kSkipped.end(), word) != kSkipped.end())) {
      flush_bytes();
      top().skip = true;
      return;
    }
    if (word == "u" && has_param) {
      unicode(param);
      return;
    }
    if (word == "uc" && has_param) {
      top().uc = std::max(param, 0);
      return;
    }
    if (word == "bin") {
      // Binary data of the given length, never text.
      i_ += std::min<size_t>(static_cast<size_t>(std::max(param, 0)), rtf_.size() - i_);
      return;
    }
    if (word == "fromhtml") {
      html_ = !has_param || param != 0;
      return;
    }
    if (word == "htmlrtf") {
      // A bare \htmlrtf or a nonzero parameter switches the state on, and \htmlrtf0 switches it
      // off.
      top().html_rtf = !has_param || param != 0;
      return;
    }
    if (word == "ansicpg" && has_param && param > 0) {
      set_code_page(static_cast<uint32_t>(param));
      return;
    }
    if (word == "mac") return set_code_page(10000);
    if (word == "pc") return set_code_page(437);
    if (word == "pca") return set_code_page(850);
    if (std::find(kBreaks.begin(), kBreaks.end(), word) != kBreaks.end()) return character(U'\n');
    for (const Symbol& s : kSymbols) {
      if (s.word == word) return character(s.cp);
    }
  }

  void set_code_page(uint32_t code_page) {
    if (code_page == code_page_) return;
    // Pending bytes belong to the old code page, so they are decoded before the change; the next
    // flush builds a decoder for the new one.
    flush_bytes();
    code_page_ = code_page;
    decoder_.reset();
  }

  // A view, so the caller's text must outlive the reader.
  std::string_view rtf_;
  size_t i_ = 0;
  uint32_t code_page_;
  std::unique_ptr<CodePageDecoder> decoder_;
  std::vector<Group> groups_;
  size_t overflow_ = 0;
  bool pending_star_ = false;
  bool first_word_ = false;
  bool html_ = false;
  size_t fallback_ = 0;
  uint32_t high_surrogate_ = 0;
  std::string bytes_;
  std::string out_;
};

}  // namespace

// Needs the full 16-byte header, of which the last field is not read. `raw_size` cuts stored data,
// but for compressed data it only sizes the reservation; there the end mark, the end of input or
// `max_bytes` ends the output.
std::expected<std::string, std::string> decompress_rtf(std::string_view stream, size_t max_bytes) {
  if (stream.size() < kHeaderSize) return std::unexpected("stream shorter than its header");
  const uint32_t compressed_size = u32(stream, 0);
  const uint32_t raw_size = u32(stream, 4);
  const uint32_t kind = u32(stream, 8);
  if (raw_size > max_bytes) return std::unexpected("RTF body too large");
  // The size counts the header's last three fields; a stream cut short keeps what it has.
  const size_t claimed = compressed_size >= 12 ? compressed_size - 12 : 0;
  const std::string_view data = stream.substr(kHeaderSize, std::min(claimed, stream.size() - kHeaderSize));
  if (kind == kStored) return std::string(data.substr(0, std::min<size_t>(raw_size, data.size())));
  if (kind != kCompressed) return std::unexpected("unknown compression");

  std::array<char, kDictionarySize> dict{};
  std::copy(kDictionaryPrefix.begin(), kDictionaryPrefix.end(), dict.begin());
  size_t write = kDictionaryPrefix.size();
  std::string out;
  out.reserve(std::min<size_t>(raw_size, max_bytes));
  auto put = [&](char c) {
    out.push_back(c);
    dict[write] = c;
    write = (write + 1) % kDictionarySize;
  };
  size_t i = 0;
  // A stream without its end mark (cut short) gives the text up to where it ends.
  while (i < data.size()) {
    const auto control = static_cast<unsigned char>(data[i++]);
    // Flag bits are taken lowest first: 0 announces a literal byte, 1 a two-byte reference.
    for (int bit = 0; bit < 8 && i < data.size(); ++bit) {
      if (((control >> bit) & 1) == 0) {
        put(data[i++]);
      } else {
        if (i + 1 >= data.size()) return out;
        const unsigned ref = static_cast<unsigned char>(data[i]) << 8 | static_cast<unsigned char>(data[i + 1]);
        i += 2;
        // The upper 12 bits are a dictionary position, the lower 4 the length less 2, so a
        // reference copies 2 to 17 bytes.
        size_t offset = ref >> 4;
        // A reference to the current write position is the end mark; with nothing yet written that
        // is position 207, the bytes 0C F0.
        if (offset == write) return out;
        const size_t length = (ref & 0xF) + 2;
        for (size_t k = 0; k < length; ++k) {
          // Copying bytewise through `put` lets a reference overlap its own output: after a first
          // literal "a" at 207, the reference 0C F3 reads 207 onwards and adds five more.
          put(dict[offset]);
          offset = (offset + 1) % kDictionarySize;
        }
      }
      // Checked after each literal or reference, so `out` passes the limit by at most 17 bytes,
      // whatever the header claimed.
      if (out.size() > max_bytes) return std::unexpected("RTF body too large");
    }
  }
  return out;
}

std::string rtf_to_text(std::string_view rtf, uint32_t code_page) { return RtfReader(rtf, code_page).run(); }

}  // namespace tw::imports
