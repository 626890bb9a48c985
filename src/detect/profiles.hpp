// The built-in detection profiles and the sensitivity types each one enables.
#pragma once

#include <span>
#include <string_view>

namespace tw::detect {

struct DetectionProfile {
  std::string_view id;
  std::span<const std::string_view> enabled_types;
};

// "dsgvo", "bdsg", "hipaa", "foia", in this order; fixed at build time.
std::span<const DetectionProfile> detection_profiles();
const DetectionProfile* find_profile(std::string_view id);

}  // namespace tw::detect
