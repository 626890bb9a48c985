// Commands of the restore family.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_restore_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
