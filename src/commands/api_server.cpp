// Commands of the api family.
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_api_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
