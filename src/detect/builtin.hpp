// The built-in pattern pass: the fixed table of identifier, contact, date and name
// patterns with their checks and context scoring, then the name passes and the
// address finder, over one page's normalised text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/records.hpp"

namespace tw::detect {

// Examined matches per page before the table loop stops.
inline constexpr size_t kBuiltinMatchCap = 100'001;

std::vector<RawMatch> detect_sensitive_data(std::string_view text, uint32_t page_number,
                                            const std::vector<uint32_t>& byte_to_char,
                                            const std::vector<uint32_t>& char_to_byte);

// Context adjustment of an emitted type around the value's character range.
int context_adjustment(std::string_view type, std::string_view text, uint32_t start, uint32_t end,
                       const std::vector<uint32_t>& char_to_byte);

// Identifier checks (each answers whether a value passes).
bool iban_valid(std::string_view group);
bool luhn_card_valid(std::string_view whole);
bool social_insurance_valid(std::string_view group);
bool health_insurance_valid(std::string_view group);
bool passport_number_valid(std::string_view group);
bool tax_number_rule(std::string_view group);

struct CleanValue {
  size_t offset = 0;  // bytes from the match's first byte
  std::string value;
};
std::optional<CleanValue> clean_email(std::string_view whole);
// The cleaned phone number, or none when the checks drop it; `before` is the text
// just before the match (tax-label look-back).
std::optional<std::string> clean_phone(std::string_view whole, std::string_view before);

// Birth dates: whether a date value is a plausible calendar date (1900..next year).
bool plausible_date_value(std::string_view value, int current_year);
int current_utc_year();

}  // namespace tw::detect
