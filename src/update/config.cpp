// The update endpoints and the public key this program is built with. A build may
// replace them (TW_UPDATE_ENDPOINTS, TW_UPDATE_PUBKEY, TW_UPDATE_CA_FILE in CMake) to
// run against a test server; nothing at run time can.
#include <string_view>

#include "update/updater.hpp"

#ifndef TW_UPDATE_ENDPOINTS
#define TW_UPDATE_ENDPOINTS \
  "https://updates.tarnwerk.de/desktop/linux/latest.json;https://updates-failover.tarnwerk.de/desktop/linux/latest.json"
#endif
#ifndef TW_UPDATE_PUBKEY
#define TW_UPDATE_PUBKEY "2+H1ZaB8VUBgS27pxEQrkb/R1orMy8IA04YDZfdmTIE="
#endif
#ifndef TW_UPDATE_CA_FILE
#define TW_UPDATE_CA_FILE ""
#endif
#ifndef TW_VERSION
#define TW_VERSION "0.0.0"
#endif

namespace tw::update {

UpdaterConfig shipped_updater_config(std::filesystem::path data_dir) {
  UpdaterConfig c;
  std::string_view list = TW_UPDATE_ENDPOINTS;
  while (!list.empty()) {
    auto cut = list.find(';');
    auto item = list.substr(0, cut);
    if (!item.empty()) c.endpoints.push_back(std::string(item));
    list = cut == std::string_view::npos ? std::string_view() : list.substr(cut + 1);
  }
  c.pubkey = TW_UPDATE_PUBKEY;
  c.ca_file = TW_UPDATE_CA_FILE;
  c.current_version = TW_VERSION;
  c.data_dir = std::move(data_dir);
  return c;
}

}  // namespace tw::update
