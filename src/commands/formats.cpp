// Commands of the formats family.
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_formats_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
