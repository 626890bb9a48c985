// Commands of the pdf family.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_pdf_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
