/*
 * Derives document categories from German, English and Spanish keywords, then raises the
 * confidence of candidates whose type fits them. The joined page text yields a set of category
 * names, and the boost table is read by those names for each candidate. The two tables are linked
 * only by spelling, so a category renamed in one and not in the other gives no boost.
 */
#include "detect/categories.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "detect/regex_cache.hpp"

namespace tw::detect {
namespace {

struct CategoryRule {
  const char* pattern;
  const char* name;
};

// No word boundaries on purpose: a keyword inside a longer word counts.
constexpr CategoryRule kRules[] = {
    {"(?:gehalt|lohn|abrechnung| brutto| netto| steuerklasse|lohnsteuer)", "payroll"},
    {R"((?:rechnung|invoice|betrag|mwst|ust\.?|zzgl\.?|gesamtbetrag))", "invoice"},
    {R"((?:boarding|bordkarte|flight|vuelo|pnr|passenger|pasajero|gate\s*\d|abflug|departure))", "travel"},
    {"(?:patient|arzt|diagnose|krankenhaus|medikament|versichert|krankenkasse)", "medical"},
    {"(?:depot|wertpapier|aktie|fonds|dividende|kurse|kurstabelle)", "financial"},
    {"(?:bescheinigung|meldebescheinigung|anmeldung|abmeldung|amt|behörde)", "government"},
    {"(?:lebenslauf|curriculum|vitae|bewerbung|erfahrung|ausbildung)", "cv"},
};

struct Boost {
  const char* type;
  int points;
};
struct BoostRow {
  const char* category;
  std::vector<Boost> boosts;
};

const std::vector<BoostRow>& boost_table() {
  static const std::vector<BoostRow> kTable = {
      {"payroll", {{"ssn", 10}, {"tax_id", 10}, {"birth_date", 10}, {"customer_number", 10}, {"name", 5}}},
      {"travel", {{"name", 5}, {"customer_number", 10}, {"passport", 10}}},
      {"medical", {{"ssn", 10}, {"birth_date", 10}, {"insurance_number", 10}}},
      {"financial", {{"customer_number", 5}, {"tax_id", 5}, {"iban", 5}}},
      {"government", {{"name", 5}, {"address", 5}, {"birth_date", 5}}},
      {"invoice", {{"customer_number", 5}, {"address", 5}, {"iban", 5}}},
      {"cv", {{"name", 5}, {"email", 5}, {"phone", 5}, {"address", 5}, {"birth_date", 8}}},
  };
  return kTable;
}

}  // namespace

CategorySet detect_document_categories(const std::vector<std::string_view>& page_texts) {
  std::string joined;
  // The newline keeps the end of one page and the start of the next from running together into a
  // keyword that neither contains.
  for (size_t i = 0; i < page_texts.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined.append(page_texts[i]);
  }
  std::string lower = text::to_lower(joined);
  CategorySet set;
  for (const auto& rule : kRules)
    if (cached_regex_ci(rule.pattern)->is_match(lower)) set.insert(rule.name);
  return set;
}

void apply_category_boosts(const CategorySet& categories, std::vector<RawMatch>& matches) {
  if (categories.empty() || matches.empty()) return;
  for (auto& m : matches) {
    // Boosts of several categories add up: "Abrechnung" also contains "rechnung", so payroll and
    // invoice both apply and a customer_number gains 10 + 5 = 15. A confidence of 90 then stops at
    // 99.
    int boost = 0;
    for (const auto& row : boost_table()) {
      if (!categories.contains(row.category)) continue;
      for (const auto& b : row.boosts)
        if (m.sensitivity_type == b.type) boost += b.points;
    }
    // Without a boost the confidence stays exactly as it came in, even outside 1 to 99.
    if (boost > 0) m.confidence = static_cast<uint16_t>(std::clamp(int(m.confidence) + boost, 1, 99));
  }
}

}  // namespace tw::detect
