// Commands of the models family.
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_models_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
