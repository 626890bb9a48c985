// Machine policies: three registry values under the policies key, read once per process
// through `reg` and reported by `get_group_policies`. Reading never fails; whatever
// cannot be read is absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/managed_state.hpp"
#include "platform/registry.hpp"

namespace tw::platform {

inline constexpr std::string_view kPolicyKey = "HKLM\\SOFTWARE\\Policies\\Fennek\\Tarnwerk";

// The third field of the first "REG_SZ" line of a successful run. A value with blanks
// therefore comes back cut at its first blank.
std::optional<std::string> reg_sz_value(const RegOutput& output);
// The third field of the first "REG_DWORD" line, every leading "0x" removed, read as a
// 32-bit hexadecimal number: true when it is not zero.
std::optional<bool> reg_dword_flag(const RegOutput& output);

// One `reg` run for `value_name` below the policies key, then the text rule.
std::optional<std::string> read_machine_policy(std::string_view value_name);

// AutoUpdateMode, BlockModelDownload, HotFolderPath, one run each, in this order.
GroupPolicies read_group_policies();

// {"autoUpdateMode","blockModelDownload","hotFolderPath"}, absent fields as null.
std::string group_policies_json(const GroupPolicies& policies);

}  // namespace tw::platform
