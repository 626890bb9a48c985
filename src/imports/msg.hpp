// Outlook messages (.msg) as plain text: a German header block with the sender, the
// subject and the To and CC recipients, then the body: the plain text, else the HTML's
// words, else the words of the compressed RTF. Read with our own compound-file reader;
// attachments, BCC recipients and the dates never reach the text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tw::imports {

struct MsgContact {
  std::string name;
  std::string address;
};

struct MsgMessage {
  MsgContact sender;
  std::vector<MsgContact> to;
  std::vector<MsgContact> cc;
  std::string subject;
  std::string body;
  std::string html;
  // The compressed RTF body, read only when neither of the two above is present.
  std::string rtf;
  // The code page of the bodies' 8-bit text.
  uint32_t code_page = 1252;
  // Parts present in the file whose streams could not be read (a looping chain, a size
  // the file cannot hold), by their German names in the order met, each once.
  std::vector<std::string> unreadable;
};

// The message's fields, or why the file is no readable compound file ("Error parsing
// file with ole: …"). Problems with single properties only leave them empty.
std::expected<MsgMessage, std::string> read_msg(std::string_view bytes);

// The text page's content, or "MSG lesen: …". A body that is present but unreadable, with
// no other body to show, refuses the file; any other unreadable part adds a warning to
// `warnings` (when given), so nothing goes missing unannounced.
std::expected<std::string, CommandError> convert_msg(std::string_view bytes,
                                                     std::vector<std::string>* warnings = nullptr);

// "name <address>", the bare address or the bare name (exposed for tests).
std::string msg_display_form(const MsgContact& c);

}  // namespace tw::imports
