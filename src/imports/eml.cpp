#include "imports/eml.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"
#include "imports/html_text.hpp"

namespace tw::imports {

namespace {

struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(char* p) const { g_free(p); }
};

void init_gmime_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::unexpected<CommandError> unreadable() { return std::unexpected(CommandError::msg("EML konnte nicht gelesen werden.")); }

// Text for the page: valid UTF-8 with line feeds only.
std::string clean_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\r') {
      out.push_back('\n');
      i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    text::append_utf8(out, text::next_code_point(s, i));
  }
  return out;
}

bool is_type(GMimeObject* object, const char* type, const char* subtype) {
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  return ct && g_mime_content_type_is_type(ct, type, subtype);
}

bool is_blank(std::string_view s) { return text::trim_white_space(s).empty(); }

// Enriched text (RFC 1896) without its markup: "<<" is a "<", the tags and the
// parameters they carry go, and a single line end is a blank while n > 1 line ends are
// n - 1 line breaks (all of them inside "nofill").
std::string enriched_to_text(std::string_view s) {
  std::string out;
  int nofill = 0;
  int param = 0;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '<') {
      if (i + 1 < s.size() && s[i + 1] == '<') {
        if (param == 0) out.push_back('<');
        i += 2;
        continue;
      }
      const size_t end = s.find('>', i);
      if (end == std::string_view::npos) break;
      std::string name(s.substr(i + 1, end - i - 1));
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const int step = name.starts_with('/') ? -1 : 1;
      if (step < 0) name.erase(0, 1);
      if (name == "nofill") nofill = std::max(0, nofill + step);
      if (name == "param") param = std::max(0, param + step);
      i = end + 1;
      continue;
    }
    if (c == '\n' && nofill == 0) {
      size_t n = 0;
      while (i < s.size() && s[i] == '\n') ++n, ++i;
      if (param == 0) out.append(n == 1 ? std::string(" ") : std::string(n - 1, '\n'));
      continue;
    }
    if (param == 0) out.push_back(c);
    ++i;
  }
  return out;
}

// A UTF-16 part decoded by us: the reader's conversion steps one byte past a lone
// surrogate and reads everything after it shifted by a byte. Here the broken unit alone
// becomes U+FFFD. Nothing when the part is in another character set.
std::optional<std::string> utf16_text(GMimeObject* object) {
  const char* param = g_mime_object_get_content_type_parameter(object, "charset");
  if (!param) return std::nullopt;
  std::string charset(param);
  for (char& ch : charset) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (charset != "utf-16" && charset != "utf-16le" && charset != "utf-16be") return std::nullopt;
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (!content) return std::string();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, stream.get()) < 0) return std::string();
  const GByteArray* data = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  std::string_view bytes(reinterpret_cast<const char*>(data->data), data->len);
  // Without "le"/"be" the byte-order mark decides, else big-endian (RFC 2781).
  auto order = charset.ends_with("le") ? text::ByteOrder::little_endian : text::ByteOrder::big_endian;
  if (charset == "utf-16" && bytes.size() >= 2) {
    if (bytes.starts_with("\xFF\xFE")) order = text::ByteOrder::little_endian;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) bytes.remove_prefix(2);
  }
  return text::utf16_to_utf8(bytes, order);
}

// The text of one leaf part: plain text as it is, HTML and enriched text without their
// markup; attachments and other kinds give nothing.
std::string part_text(GMimeObject* object) {
  if (!GMIME_IS_TEXT_PART(object) || g_mime_part_is_attachment(GMIME_PART(object))) return {};
  const bool html = is_type(object, "text", "html");
  const bool enriched = is_type(object, "text", "enriched");
  if (!html && !enriched && !is_type(object, "text", "plain")) return {};
  std::string content;
  if (auto wide = utf16_text(object)) {
    content = clean_text(*wide);
  } else {
    std::unique_ptr<char, GFree> raw(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
    if (!raw) return {};
    content = clean_text(raw.get());
  }
  if (html) return html_to_text(content);
  if (enriched) return enriched_to_text(content);
  return content;
}

// The message's readable text. Of alternatives, the first that holds more than white
// space (an empty plain part beside an HTML one is no body); of every other multipart,
// each inline text part in order, a blank line between them. Embedded messages and
// attachments are not the message's own text. The tree is walked with our own stack:
// a hostile message may nest parts thousands deep.
std::string body_text(GMimeObject* root) {
  struct Frame {
    GMimeObject* object;
    bool alternative;
    int next = 0;
    std::string text;
    bool has_text = false;  // more than white space collected
  };
  std::vector<Frame> stack;
  std::string result;
  auto frame = [](GMimeObject* object) {
    return Frame{object, is_type(object, "multipart", "alternative"), 0, {}, false};
  };
  auto deliver = [&](std::string text) {
    if (stack.empty()) {
      result = std::move(text);
      return;
    }
    Frame& parent = stack.back();
    if (is_blank(text)) return;
    if (!parent.has_text) {
      parent.text = std::move(text);
    } else if (!parent.alternative) {
      if (!parent.text.ends_with('\n')) parent.text.push_back('\n');
      parent.text.push_back('\n');
      parent.text += text;
    }
    parent.has_text = true;
  };
  if (!root) return {};
  stack.push_back(frame(root));
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!GMIME_IS_MULTIPART(f.object)) {
      std::string text = part_text(f.object);
      stack.pop_back();
      deliver(std::move(text));
      continue;
    }
    GMimeMultipart* multipart = GMIME_MULTIPART(f.object);
    if ((f.alternative && f.has_text) || f.next >= g_mime_multipart_get_count(multipart)) {
      std::string text = std::move(f.text);
      stack.pop_back();
      deliver(std::move(text));
      continue;
    }
    GMimeObject* child = g_mime_multipart_get_part(multipart, f.next++);
    stack.push_back(frame(child));
  }
  return result;
}

}  // namespace

std::expected<std::string, CommandError> convert_eml(std::string_view bytes) {
  init_gmime_once();
  if (bytes.empty()) return unreadable();
  // Real header blocks hold a few kilobytes; a subject of megabytes would cost the
  // reader seconds and hundreds of megabytes before any text bound could look at it.
  constexpr size_t kMaxHeaderBytes = size_t{1} << 20;
  const size_t header_end = std::min(bytes.find("\n\n"), bytes.find("\r\n\r\n"));
  const size_t header_size = std::min(header_end, bytes.size());
  if (header_size > kMaxHeaderBytes) {
    return std::unexpected(CommandError::msg(
        format("Die Kopfzeilen der E-Mail sind mit {} MB zu groß für den Import (Limit: 1 MB).",
               (header_size + (size_t{1} << 20) - 1) >> 20)));
  }
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return unreadable();

  std::string out;
  if (const char* subject = g_mime_message_get_subject(message.get())) {
    out += "Betreff: ";
    out += clean_text(subject);
    out += "\n\n";
  }
  out += body_text(g_mime_message_get_mime_part(message.get()));
  if (text::trim_white_space(out).empty()) {
    return std::unexpected(CommandError::msg("EML enthält keinen lesbaren Nachrichtentext."));
  }
  return out;
}

}  // namespace tw::imports
