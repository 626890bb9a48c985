#include "imports/msg.hpp"

#include <algorithm>
#include <map>
#include <utility>
#include <optional>

#include "base/format.hpp"
#include "base/text.hpp"
#include "imports/cfb.hpp"
#include "imports/codepage.hpp"
#include "imports/html_text.hpp"
#include "imports/rtf_text.hpp"

namespace tw::imports {

namespace {

constexpr uint16_t kUnicode = 0x001F;
constexpr uint16_t kString8 = 0x001E;
constexpr uint16_t kBinary = 0x0102;
constexpr uint16_t kLong = 0x0003;

constexpr uint16_t kSubject = 0x0037;
constexpr uint16_t kTransportHeaders = 0x007D;
constexpr uint16_t kSenderName = 0x0C1A;
constexpr uint16_t kSenderEmail = 0x0C1F;
constexpr uint16_t kSenderSmtp = 0x5D01;
constexpr uint16_t kRecipientType = 0x0C15;
constexpr uint16_t kDisplayName = 0x3001;
constexpr uint16_t kEmail = 0x3003;
constexpr uint16_t kSmtp = 0x39FE;
constexpr uint16_t kBody = 0x1000;
constexpr uint16_t kHtml = 0x1013;
constexpr uint16_t kRtfCompressed = 0x1009;
constexpr uint16_t kInternetCodePage = 0x3FDE;
constexpr uint16_t kMessageCodePage = 0x3FFD;

// The fixed-size property table starts after a header whose size depends on the
// storage: 32 bytes for the message itself, 8 for a recipient.
constexpr size_t kMessageTableHeader = 32;
constexpr size_t kRecipientTableHeader = 8;

constexpr std::string_view kSubstgPrefix = "__substg1.0_";
constexpr std::string_view kRecipientPrefix = "__recip_version1.0_";

std::optional<uint32_t> parse_hex(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

// Strings are stored with their terminator by some writers; it is no part of the value.
void drop_terminators(std::string& s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
}

// The property streams of one storage, by property id and type.
class Properties {
 public:
  Properties(const CompoundFile& cf, const CfbEntry& storage) : cf_(cf), storage_(storage) {
    for (uint32_t id : storage.children) {
      const CfbEntry& e = cf.entry(id);
      if (e.type != CfbEntry::Type::Stream || !e.name.starts_with(kSubstgPrefix)) continue;
      const std::string_view tag = std::string_view(e.name).substr(kSubstgPrefix.size());
      if (tag.size() != 8) continue;
      auto prop = parse_hex(tag.substr(0, 4));
      auto type = parse_hex(tag.substr(4, 4));
      if (prop && type) streams_.emplace(std::pair{static_cast<uint16_t>(*prop), static_cast<uint16_t>(*type)}, id);
    }
  }

  std::optional<std::string> raw(uint16_t prop, uint16_t type) const {
    auto it = streams_.find({prop, type});
    if (it == streams_.end()) return std::nullopt;
    auto data = cf_.read_stream(cf_.entry(it->second));
    if (!data) {
      failed_ = true;
      return std::nullopt;
    }
    return std::move(*data);
  }

  // Whether a stream was present but unreadable since the last call; clears the mark.
  bool take_failure() const { return std::exchange(failed_, false); }

  // A text property, empty when absent. A lone UTF-16 surrogate becomes U+FFFD, and
  // 8-bit text that is not UTF-8 is read in the message's code page, as older Outlook
  // versions wrote it: a broken character never costs the whole text.
  std::string text(uint16_t prop) const {
    if (auto wide = raw(prop, kUnicode)) {
      std::string s = text::utf16_to_utf8(*wide, text::ByteOrder::little_endian);
      drop_terminators(s);
      return s;
    }
    if (auto narrow = raw(prop, kString8)) {
      drop_terminators(*narrow);
      return from_8bit(*narrow, string_code_page_);
    }
    return {};
  }

  // The HTML body may be binary (its usual type) or a string; bytes that are not UTF-8
  // are read in the code page the body was written in.
  std::string html() const {
    if (auto bin = raw(kHtml, kBinary)) {
      drop_terminators(*bin);
      return from_8bit(*bin, body_code_page_);
    }
    return text(kHtml);
  }

  // The message's code pages: 8-bit string properties are written in the message code
  // page, the bodies in the Internet code page; each stands in for the other, and
  // Windows-1252 for both.
  void read_code_pages() {
    const auto message = long_value(kMessageCodePage, kMessageTableHeader);
    const auto internet = long_value(kInternetCodePage, kMessageTableHeader);
    auto pick = [](std::optional<int32_t> a, std::optional<int32_t> b) {
      if (a && *a > 0) return static_cast<uint32_t>(*a);
      if (b && *b > 0) return static_cast<uint32_t>(*b);
      return kDefaultCodePage;
    };
    string_code_page_ = pick(message, internet);
    body_code_page_ = pick(internet, message);
    // A table that cannot be read leaves the default code pages; no text is lost by it.
    take_failure();
  }
  void inherit_code_pages(const Properties& message) {
    string_code_page_ = message.string_code_page_;
    body_code_page_ = message.body_code_page_;
  }
  uint32_t body_code_page() const { return body_code_page_; }

  // A 32-bit integer from the fixed-size property table (8-byte header for recipients).
  std::optional<int32_t> long_value(uint16_t prop, size_t header = kRecipientTableHeader) const {
    const CfbEntry* table = cf_.child(storage_, "__properties_version1.0");
    if (!table) return std::nullopt;
    auto data = cf_.read_stream(*table);
    if (!data) {
      failed_ = true;
      return std::nullopt;
    }
    for (size_t at = header; at + 16 <= data->size(); at += 16) {
      auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>((*data)[at + i])); };
      const uint32_t tag = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
      if (tag >> 16 != prop) continue;
      if ((tag & 0xFFFF) != kLong) return std::nullopt;
      return static_cast<int32_t>(byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24);
    }
    return std::nullopt;
  }

 private:
  const CompoundFile& cf_;
  const CfbEntry& storage_;
  std::map<std::pair<uint16_t, uint16_t>, uint32_t> streams_;
  mutable bool failed_ = false;
  uint32_t string_code_page_ = kDefaultCodePage;
  uint32_t body_code_page_ = kDefaultCodePage;

  static std::string from_8bit(std::string_view bytes, uint32_t code_page) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    return decode_code_page(bytes, code_page);
  }
};

constexpr std::string_view kBodyPart = "Nachrichtentext";

void note_unreadable(MsgMessage& m, const Properties& p, std::string_view part) {
  if (!p.take_failure()) return;
  if (std::find(m.unreadable.begin(), m.unreadable.end(), part) == m.unreadable.end()) m.unreadable.emplace_back(part);
}

std::string first_non_empty(std::string a, std::string b) { return a.empty() ? b : a; }

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// An Exchange-internal address ("/O=…", "/CN=…") is replaced by the bracketed SMTP
// address of the first transport-header line that names the contact.
void resolve_exchange_address(MsgContact& c, std::string_view headers) {
  if (!starts_with_ascii_ci(c.address, "/O=") && !starts_with_ascii_ci(c.address, "/CN=")) return;
  if (headers.empty() || c.name.empty()) return;
  const std::string name = text::to_lower(c.name);
  size_t start = 0;
  while (start <= headers.size()) {
    size_t end = headers.find('\n', start);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (text::to_lower(line).find(name) != std::string::npos) {
      const size_t open = line.find('<');
      if (open != std::string_view::npos) {
        const size_t close = line.find('>', open + 1);
        if (close != std::string_view::npos) {
          const std::string_view inner = line.substr(open + 1, close - open - 1);
          if (inner.find('@') != std::string_view::npos) {
            c.address = std::string(inner);
            return;
          }
        }
      }
    }
    if (end == headers.size()) break;
    start = end + 1;
  }
}

std::string join_display(const std::vector<MsgContact>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += msg_display_form(list[i]);
  }
  return out;
}

}  // namespace

std::string msg_display_form(const MsgContact& c) {
  if (c.name.empty()) return c.address;
  if (c.address.empty() || c.address == c.name) return c.name;
  return format("{} <{}>", c.name, c.address);
}

std::expected<MsgMessage, std::string> read_msg(std::string_view bytes) {
  auto cf = CompoundFile::open(bytes);
  if (!cf) return std::unexpected(format("Error parsing file with ole: {}", cf.error()));
  Properties message(*cf, cf->root());
  message.read_code_pages();
  MsgMessage m;
  const std::string headers = message.text(kTransportHeaders);
  note_unreadable(m, message, "Kopfzeilen");

  m.sender.name = message.text(kSenderName);
  m.sender.address = first_non_empty(message.text(kSenderSmtp), message.text(kSenderEmail));
  note_unreadable(m, message, "Absender");
  resolve_exchange_address(m.sender, headers);
  m.subject = message.text(kSubject);
  note_unreadable(m, message, "Betreff");
  m.body = message.text(kBody);
  m.html = message.html();
  // The compressed RTF is only the body's last resort: unpacking it costs more than
  // the other two, which Outlook writes beside it whenever it can.
  if (m.body.empty() && m.html.empty()) {
    if (auto rtf = message.raw(kRtfCompressed, kBinary)) m.rtf = std::move(*rtf);
  }
  m.code_page = message.body_code_page();
  note_unreadable(m, message, kBodyPart);

  for (uint32_t id : cf->root().children) {
    const CfbEntry& e = cf->entry(id);
    if (e.type != CfbEntry::Type::Storage || !e.name.starts_with(kRecipientPrefix)) continue;
    Properties recipient(*cf, e);
    recipient.inherit_code_pages(message);
    MsgContact c;
    c.name = recipient.text(kDisplayName);
    c.address = first_non_empty(recipient.text(kSmtp), recipient.text(kEmail));
    resolve_exchange_address(c, headers);
    const auto type = recipient.long_value(kRecipientType);
    note_unreadable(m, recipient, "Empfänger");
    if (type == 3) continue;  // BCC never reaches the page
    (type == 2 ? m.cc : m.to).push_back(std::move(c));
  }
  return m;
}

std::expected<std::string, CommandError> convert_msg(std::string_view bytes, std::vector<std::string>* warnings) {
  auto m = read_msg(bytes);
  if (!m) return std::unexpected(CommandError::msg(format("MSG lesen: {}", m.error())));
  if (!m->unreadable.empty()) {
    const bool body_lost = m->body.empty() && m->html.empty() && m->rtf.empty() &&
                           std::find(m->unreadable.begin(), m->unreadable.end(), kBodyPart) != m->unreadable.end();
    if (body_lost) {
      return std::unexpected(CommandError::msg(
          "MSG lesen: Der Nachrichtentext ist beschädigt und kann nicht gelesen werden. Es wurde nichts importiert."));
    }
    if (warnings) {
      std::string list;
      for (const std::string& part : m->unreadable) list += (list.empty() ? "" : ", ") + part;
      warnings->push_back(format("Nicht lesbare Teile der Nachricht fehlen in der Ansicht: {}.", list));
    }
  }
  std::string out = format("Von: {} <{}>\nBetreff: {}\nAn: {}\nCC: {}\n\n", m->sender.name, m->sender.address,
                           m->subject, join_display(m->to), join_display(m->cc));
  if (!m->body.empty()) {
    out += m->body;
  } else if (!m->html.empty()) {
    // An HTML-only message reads as an HTML-only e-mail does: its words, not its markup.
    out += html_to_text(m->html);
  } else if (!m->rtf.empty()) {
    // The body exists only as RTF: its words (or those of the HTML it wraps) are the
    // message; a stream that cannot be unpacked leaves no body, and the file is refused.
    auto rtf = decompress_rtf(m->rtf);
    if (!rtf || !rtf->starts_with("{\\rtf")) {
      return std::unexpected(
          CommandError::msg("MSG lesen: Nachrichtentext liegt nur als RTF vor und wurde nicht übernommen."));
    }
    out += rtf_to_text(*rtf, m->code_page);
  }
  return out;
}

}  // namespace tw::imports
