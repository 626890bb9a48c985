// Commands of the update family.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_update_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
