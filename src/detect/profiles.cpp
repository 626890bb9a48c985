/*
 * Holds the fixed profile tables and looks them up by id. The profiles are views into arrays of
 * static storage, so spans and pointers handed out stay valid while the program runs.
 */
#include "detect/profiles.hpp"

#include <array>

namespace tw::detect {
namespace {

// The array sizes are written out: one name too many fails to compile, but one too few leaves an
// empty type name at the end.
constexpr std::array<std::string_view, 14> kDsgvo = {
    "name", "email", "phone", "address", "birth_date", "iban", "ssn", "insurance_number", "passport", "url", "tax_id",
    "customer_number", "credit_card", "license_plate"};
constexpr std::array<std::string_view, 11> kBdsg = {"name", "email", "phone", "address", "birth_date", "iban",
                                                    "ssn", "insurance_number", "passport", "tax_id", "customer_number"};
constexpr std::array<std::string_view, 9> kHipaa = {"name", "email", "phone", "address", "birth_date",
                                                    "ssn", "insurance_number", "credit_card", "url"};
constexpr std::array<std::string_view, 8> kFoia = {"name", "email", "phone", "address", "birth_date", "ssn", "iban",
                                                   "passport"};

const std::array<DetectionProfile, 4> kProfiles = {{
    {"dsgvo", kDsgvo},
    {"bdsg", kBdsg},
    {"hipaa", kHipaa},
    {"foia", kFoia},
}};

}  // namespace

std::span<const DetectionProfile> detection_profiles() { return kProfiles; }

// Ids are compared exactly, so "DSGVO" finds nothing and gives null, which the caller must check.
const DetectionProfile* find_profile(std::string_view id) {
  for (const auto& p : kProfiles)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace tw::detect
