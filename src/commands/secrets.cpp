// Commands of the secret family.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_secret_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
