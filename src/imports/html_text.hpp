// HTML as plain text, for e-mails whose only readable body is HTML. Markup goes, the
// words stay: a line break for every br and at the end of every paragraph-like block,
// head, script, style and template contents and comments dropped, character references
// decoded, runs of white space reduced to one space.
#pragma once

#include <string>
#include <string_view>

namespace tw::imports {

// One linear pass without recursion, so no nesting depth can exhaust the stack.
std::string html_to_text(std::string_view html);

}  // namespace tw::imports
