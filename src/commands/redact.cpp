// Commands of the redact family.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_redact_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
