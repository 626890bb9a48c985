#include "desktop/window_drop.hpp"

#include "base/json.hpp"

namespace tw::desktop {

std::string drag_event_json(std::string_view type, const std::vector<std::string>& paths) {
  json::Value v{{"type", std::string(type)}};
  if (type == "drop") v["paths"] = paths;
  // A path the page could not name again is left out by the callers; the handler only
  // keeps a stray byte from throwing.
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string accept_dropped_paths(GrantedFiles& grants, const std::vector<std::string>& paths) {
  for (const auto& p : paths) grants.grant(p);
  return drag_event_json("drop", paths);
}

}  // namespace tw::desktop
