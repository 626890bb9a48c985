#include "imports/eml.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <mutex>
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

bool is_text_body(GMimeObject* object) {
  if (!GMIME_IS_TEXT_PART(object)) return false;
  if (g_mime_part_is_attachment(GMIME_PART(object))) return false;
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return type && (g_mime_content_type_is_type(type, "text", "plain") || g_mime_content_type_is_type(type, "text", "html"));
}

// The first readable text part in document order. The tree is walked with our own
// stack: a hostile message may nest parts thousands deep. Embedded messages and
// attachments are not the message's own text and are passed over.
GMimeTextPart* first_text_body(GMimeObject* root) {
  std::vector<GMimeObject*> stack;
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    GMimeObject* object = stack.back();
    stack.pop_back();
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      for (int i = g_mime_multipart_get_count(multipart); i > 0; --i) {
        stack.push_back(g_mime_multipart_get_part(multipart, i - 1));
      }
      continue;
    }
    if (is_text_body(object)) return GMIME_TEXT_PART(object);
  }
  return nullptr;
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
  if (GMimeTextPart* body = first_text_body(g_mime_message_get_mime_part(message.get()))) {
    std::unique_ptr<char, GFree> raw(g_mime_text_part_get_text(body));
    if (raw) {
      std::string content = clean_text(raw.get());
      GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(body));
      out += g_mime_content_type_is_type(type, "text", "html") ? html_to_text(content) : content;
    }
  }
  if (text::trim_white_space(out).empty()) {
    return std::unexpected(CommandError::msg("EML enthält keinen lesbaren Nachrichtentext."));
  }
  return out;
}

}  // namespace tw::imports
