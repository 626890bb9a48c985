// Commands of the jobs family.
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"

namespace tw {

void register_jobs_commands(CommandRegistry& /*r*/) {}

}  // namespace tw
