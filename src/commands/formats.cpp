// Commands of the formats family.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_formats_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
