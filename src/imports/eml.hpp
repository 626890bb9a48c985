// E-mails saved as Internet message files (.eml) as plain text: the subject and the
// readable body (the first alternative with text, every inline text part of a mixed
// message). Senders, recipients, dates and attachments are not carried over.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::imports {

// "Betreff: <subject>\n\n<body>"; without a subject the body alone. HTML and enriched
// text are turned into plain text. Fails when the bytes are no message or nothing readable is left.
std::expected<std::string, CommandError> convert_eml(std::string_view bytes);

}  // namespace tw::imports
