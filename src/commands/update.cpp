// Commands of the update family.
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_update_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
