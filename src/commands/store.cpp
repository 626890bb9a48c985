// Commands of the store family.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_store_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
