// Commands of the llm family.
#include "app/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_llm_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
