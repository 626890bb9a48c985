// Commands of the detect family.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_detect_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
