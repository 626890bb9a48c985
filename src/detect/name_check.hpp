// The one gate a person-name candidate passes before it may stay (pattern and model
// candidates alike), the common German name sets, and the digit helpers of the
// identifier checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::detect {

bool plausible_person_name(std::string_view candidate, uint16_t confidence);
bool is_common_surname(std::string_view word);
bool is_common_given_name(std::string_view word);

// The ASCII digits of `s`, in order.
std::string digits_only(std::string_view s);
// German tax identification number (Steuer-ID): 11 digits, no leading 0, no digit more
// than three times among the first ten, ISO 7064 MOD 11,10 check digit.
bool valid_tax_id(std::string_view s);

}  // namespace tw::detect
