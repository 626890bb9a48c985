/*
 * Turns a model file's relative name into its bytes: a failed path lookup gives the caller's text,
 * a read error passes through unchanged.
 */
#include "ner/model_files.hpp"

#include "models/manifest.hpp"
#include "models/paths.hpp"

namespace tw::ner {

std::expected<std::string, CommandError> verified_model_bytes(std::string_view relative,
                                                              std::string_view missing_text) {
  auto path = models::resolve_model_path(relative);
  if (!path) return std::unexpected(CommandError::msg(std::string(missing_text)));
  return models::read_verified_model_bytes(*path, relative);
}

}  // namespace tw::ner
