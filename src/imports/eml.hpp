// E-mails saved as Internet message files (.eml) as plain text: the subject and the
// first readable body. Senders, recipients, dates and attachments are not carried over.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::imports {

// "Betreff: <subject>\n\n<body>"; without a subject the body alone. An HTML body is
// turned into text. Fails when the bytes are no message or nothing readable is left.
std::expected<std::string, CommandError> convert_eml(std::string_view bytes);

}  // namespace tw::imports
