// Document categories drawn from keywords, and the confidence boosts they give to
// pattern candidates of fitting types.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "detect/records.hpp"

namespace tw::detect {

using CategorySet = std::set<std::string>;

// `page_texts` in page order, as parsed (not normalised).
CategorySet detect_document_categories(const std::vector<std::string_view>& page_texts);
void apply_category_boosts(const CategorySet& categories, std::vector<RawMatch>& matches);

}  // namespace tw::detect
