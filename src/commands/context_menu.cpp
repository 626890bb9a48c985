// Commands of the context menu family.
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_context_menu_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
