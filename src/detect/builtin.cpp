/*
 * Searches a page's text for personal data with a fixed table of regular expressions and turns the
 * hits into scored candidates. Each match passes through a rule chosen by its row's key, which
 * picks out the value or drops the match by check digits, length or date; words nearby then raise
 * or lower the confidence. The candidates gather in one list, to which the name passes and the
 * address search add last. Matching works in bytes while candidates carry character offsets, so
 * the two offset maps must belong to the very text passed in.
 */
#include "detect/builtin.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <mutex>

#include "base/log.hpp"
#include "base/text.hpp"
#include "detect/address.hpp"
#include "detect/candidate_list.hpp"
#include "detect/chars.hpp"
#include "detect/name_check.hpp"
#include "detect/name_passes.hpp"
#include "detect/regex_cache.hpp"

namespace tw::detect {
namespace {

// `key` selects the rule in `apply_rule` and may carry a suffix such as "_validated" that the
// finished candidate no longer shows. `base` is the confidence before context words are counted;
// name rows also hand it to `name_row_value`.
struct RowSpec {
  const char* key;
  bool caseless;
  uint16_t base;
  const char* pattern;
};

// The table runs in this order; earlier rows win every overlap.
const RowSpec kRows[] = {
    {"email", true, 95, R"(([\w][\w.%+-]*@[A-Za-z0-9.-]+\.[A-Za-z]{2,}))"},
    {"iban", false, 95, R"((?:IBAN\s*)?([A-Z]{2}\d{2}\s*(?:[A-Z0-9]\s*){11,30})\b)"},
    {"phone", false, 75, R"(\b(\+49[\s/'-]?\d{2,5}[\s/'-]\d{3,8}|0[1-9]\d{1,4}[\s/'-]\d{4,8})\b)"},
    {"phone", false, 72, R"(\+49\s*(?:\(0\)\s*)?(?:\d[\s/'-]?){7,13}\b)"},
    {"phone", false, 70, R"(\b0[1-9]\d{1,4}[\s/'-]?(?:\d[\s/'-]?){5,10}\b)"},
    {"phone", false, 74, R"(((?:\+|00)41[\s/'-]*(?:\(0\)[\s/'-]*)?(?:\d[\s/'-]?){8}\d)\b)"},
    {"birth_date", true, 85,
     R"((\bgeboren\s*(?:am|in)?[:\s]*|\bGeburtsdatum[:\s]*|\bGeb\.?\s*(?:am|datum)?[:\s]*|\bGeb\.?\s*dat\.?[:\s]*|\bDate\s*of\s*Birth[:\s]*|\bborn\s*(?:on)?[:\s]*|\bFecha\s+De\s+Nacimiento[:\s-]*|\bDate\s+de\s+naissance[:\s-]*)[\s\S]{0,80}?(\d{1,2}[./]\d{1,2}[./]\d{2,4}))"},
    {"birth_date", true, 85,
     R"((\bgeboren\s*(?:am|in)?[:\s]*|\bGeburtsdatum[:\s]*|\bGeb\.?\s*(?:am|datum)?[:\s]*|\bDate\s*of\s*Birth[:\s]*|\bborn\s*(?:on)?[:\s]*|\bFecha\s+De\s+Nacimiento[:\s-]*)[\s\S]{0,80}?(\d{1,2}\.\s*(?:Januar|Februar|März|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember)\s+\d{2,4}))"},
    {"birth_date", true, 85,
     R"((\bDate\s*of\s*Birth[:\s-]*|\bborn\s*(?:on)?[:\s]*|\bFecha\s+De\s+Nacimiento[:\s-]*|\bFecha\s+de\s+nacimiento[:\s-]*)[\s\S]{0,60}?(\d{1,2}\s+(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|Ene|Abr|Dic)\s+\d{2,4})\b)"},
    {"birth_date", false, 65, R"(\b((?:0?[1-9]|[12]\d|3[01])[.](?:0?[1-9]|1[0-2])[.](?:\d{4}|\d{2}))\b)"},
    {"birth_date", false, 65, R"(\b((?:0?[1-9]|[12]\d|3[01])/(?:0?[1-9]|1[0-2])/(?:\d{4}|\d{2}))\b)"},
    {"birth_date", false, 65, R"(\b((?:19|20)\d{2}-(?:1[0-2]|0[1-9])-(?:3[01]|[12]\d|0[1-9]))\b)"},
    {"ssn", true, 80,
     R"((?:Sozialversicherungs(?:nummer|nr\.?)|SV\s*Nr\.?|Versicherungsnr\.?)[\s:]*(\d{2}\s?\d{6}\s?[A-Z]\s?\d{3}))"},
    {"ssn_context", true, 72,
     R"((?:Sozialversicherungs(?:nummer|nr\.?)|SSN|Social\s+Security(?:\s+(?:Number|No\.?))?|Social\s+Insurance(?:\s+(?:Number|No\.?))?)[\s:.-]*(\d{3}[- ]\d{2}[- ]\d{3,4}|\d{6}[- ]\d{4}|756\.\d{4}\.\d{4}(?:\.\d)?|[A-Z]{2}\d{6}[A-Z])\b)"},
    {"insurance_number_validated", false, 92, R"(\b([A-Z]\d{9})\b)"},
    {"insurance_number", false, 75,
     R"((?i:Versicherung(?:s(?:nummer|nr\.?))?|Vers\.?\s*Nr\.?|Insurance\s*(?:Number|ID|No))[\s:\].-]*((?:\d{6,9}[ \t]?[A-Z][ \t]?\d{2,4})|(?:[A-Z0-9][A-Z0-9-]{5,15}))\b)"},
    {"insurance_number", true, 75,
     R"((?:Sozialversicherungs(?:nummer|nr\.?)|Versicherungsnr\.?)[^\d]{0,55}?(\d{6,9}\s?[A-Z]\s?\d{2,4})\b)"},
    {"credit_card", false, 70,
     R"(\b(?:4\d{3}[\s-]?\d{4}[\s-]?\d{4}[\s-]?\d{4}|5[1-5]\d{2}[\s-]?\d{4}[\s-]?\d{4}[\s-]?\d{4}|3[47]\d{2}[\s-]?\d{6}[\s-]?\d{5})\b)"},
    {"credit_card_context", true, 68,
     R"((?:Kreditkarten?(?:nummer|nr\.?)?|Kreditkarte\s+mit\s+der\s+Nummer|Card\s*(?:Number|No\.?|Nr\.?)|Payment\s+Card)[^\d\n]{0,35}?(\d{4}(?:[ -]?\d{4}){3}|\d{15,19})\b)"},
    {"url", true, 70, R"(\bhttps?://[^\s<>"')\]]+)"},
    {"passport_validated", false, 92, R"(\b([CFGHJKLMNPRTVWXYZ][CFGHJKLMNPRTVWXYZ0-9]{7}[0-9])\b)"},
    {"passport", true, 75,
     R"(\b(?:Reisepass|Passnummer|PassNr\.?|Ausweisnummer|Ausweis\s*Nr\.?)[\s:]*(?:[A-Z]{1,2}\d{6,9})\b)"},
    {"passport", true, 78,
     R"((?:Numero\s+De\s+Pasaporte|Pasaporte|Passport\s*(?:Number|No|Nr|#)?|Num[eé]ro\s+de\s+Passeport|N[°o]\s*Passeport)[\s:.-]*([A-Z]{1,3}\d{5,9})\b)"},
    {"passport", true, 76,
     R"((?:Reisepass|Passnummer|PassNr\.?|Ausweis(?:nummer|\s*Nr\.?)?|Passport(?:nummer|\s*(?:Number|No|Nr|#))?|Num[eé]ro\s+de\s+Passeport|N[°o]\s*Passeport|Numero\s+De\s+Pasaporte|Pasaporte)[\s:.\-]{0,30}?([A-Z]?\d{7,9})\b)"},
    {"license_plate", false, 55, R"(\b[A-ZÄÖÜ]{1,3}\-[A-Z]{1,2}\s?\d{1,4}[A-Z]?\b)"},
    {"customer_number", true, 70,
     R"((?:Kunden(?:nummer|nr\.?|ID)|Kd\.?\s*Nr\.?|Customer\s*ID|Matrikelnr\.?|Matrikelnummer|Personal[-\s]?Nr\.?|Pers\.?\s*[-\s]?Nr\.?|Personalnummer|Mitarbeiter(?:nummer|nr\.?)|Mitarb\.?\s*Nr\.?|Mandatsreferenz|Depot[-\s]?Nr\.?|Depotnummer|Vertrags(?:nummer|nr\.?)|Vertrags[-\s]?ID|Vertragsnummer|CID|Account\s*(?:No|Number|ID)?|Ref(?:erence)?|Kontonummer|Kunden-?ID|Fallnr\.?|ARN|Aktenzeichen|Mandantennummer|Police(?:n)?nr\.?|Vorgangsnr\.?)[\s:]*([A-Za-z0-9][-A-Za-z0-9]{3,}))"},
    {"customer_number", true, 75,
     R"((?:PNR|Buchungscode|Buchungs(?:nummer|referenz)|Reservierungs(?:nummer|code)|Booking\s*(?:Reference|Ref)|Reservation\s*(?:Number|No))[\s:]*([A-Z0-9]{5,8})\b)"},
    {"tax_id_validated", false, 92, R"(\b([1-9]\d{10})\b)"},
    {"ssn", false, 72, R"(\b(\d{2}\s?\d{6}\s?[A-Z]\s?\d{3})\b)"},
    {"ssn_us", false, 70, R"(\b(\d{3}-\d{2}-\d{4})\b)"},
    {"tax_id", true, 70,
     R"((?:Steuer[-\s]?ID(?:\s*Nr\.?)?|Steuer(?:nummer|nr\.?|liche\s*Identifikationsnummer)|Identifikations(?:nummer|nr\.?)|Tax\s*(?:ID|Number|No))[^\d]{1,45}?(\d{2}\s?\d{3}\s?\d{3}\s?\d{0,5})\b)"},
    {"tax_id_context", true, 68,
     R"((?:Steuer[-\s]?ID(?:\s*Nr\.?)?|Steuer(?:nummer|nr\.?)|Tax\s*(?:ID|Number|No)|num[eé]ro\s+fiscal)[^\d\n]{0,45}?(\d{2}(?:[-./ ]?\d){6,14})\b)"},
    {"name", false, 92,
     R"((?i:\bname\b|\bvorname\b|\bnachname\b|\bfamilienname\b|\bgeburtsname\b)(?:[ \t]+\d+)?[ \t]*[:\]]?[ \t]*\n?[ \t]*(\p{Lu}[\p{Ll}\p{M}]+(?:[ \t-]\p{Lu}[\p{Ll}\p{M}]+)*))"},
    {"name", false, 88,
     R"((?:Herrn|Herr|Frau|Fräulein)\s+(?:(?:Dr|Prof|Dipl|Ing|Mag|MAS|MBA|BSc|MSc)\.?\s*)*(\p{Lu}[\p{Ll}\p{M}]+(?:[ \t-]\p{Lu}[\p{Ll}\p{M}]+)*))"},
    {"name", false, 90,
     R"((?:Sehr\s+geehrte[r]?\s+|(?:Lieber|Liebe)\s+)(?:Herr|Frau)\s+(?:(?:Dr|Prof)\.?\s*)?(\p{Lu}[\p{Ll}\p{M}]+(?:[ \t-]\p{Lu}[\p{Ll}\p{M}]+)*))"},
    {"name", false, 85, R"((?:Hr\.|Fr\.)\s+(\p{Lu}[\p{Ll}\p{M}]+(?:[ \t-]\p{Lu}[\p{Ll}\p{M}]+)*))"},
    {"name", false, 82,
     R"((?:Zeugnis|Bescheinigung|Bestätigung|Urkunde|Vertrag|Rechnung|Bescheid|Antrag|Erklärung)\s*\n+\s*(\p{Lu}[\p{Ll}\p{M}]+(?:[ \t-]\p{Lu}[\p{Ll}\p{M}]+)*))"},
    {"name", false, 88,
     R"((?:Nombre|Nom|Nombr|Nombres|Apellido[s]?)\s*[:.]?\s*(\p{Lu}[\p{Lu}\p{M}'\-]+(?:\s+\p{Lu}[\p{Lu}\p{M}'\-]+){1,4})\b)"},
    {"name", false, 82, R"((\p{Lu}[\p{Lu}\p{M}'\-]{2,},\s*\p{Lu}[\p{Lu}\p{M}'\-]+(?:\s+\p{Lu}[\p{Lu}\p{M}'\-]+){0,3})\b)"},
    {"name", false, 88,
     R"((?:Vorname|Nachname|Familienname|Geburtsname|First\s*Name|Last\s*Name|Surname)\s*[:.]?\s*\n{1,4}\s*(\p{Lu}[\p{Ll}\p{M}]+(?:[\s-]\p{Lu}[\p{Ll}\p{M}]+)*))"},
    {"passport", true, 75, R"((?:Aufenthaltstitel|Aufenthaltserlaubnis|Residence\s*(?:Permit|ID|Card))[\s:]*([A-Z]?\d{7,10})\b)"},
    {"insurance_number", true, 75,
     R"((?:Krankenversicherten(?:nummer|nr\.?|ID)|Kassen?nummer|Health\s*Insurance\s*(?:Number|ID|No))[\s:]*([A-Z]\d{8,10})\b)"},
    {"customer_number", true, 72,
     R"((?:Versicherungsschein|Scheinnummer|Police(?:nnummer|nr\.?)?|Policy\s*(?:Number|No))[\s:]*([A-Z0-9][-A-Za-z0-9]{4,20})\b)"},
    {"license_plate", true, 78,
     R"((?:Kennzeichen|Fahrzeugkennzeichen|License\s*plate|Plate\s*(?:Number|No))[\s:]*([A-ZÄÖÜ]{1,3}-[A-Z]{1,2}\s?\d{1,4}[A-Z]?)\b)"},
    {"address", true, 70, R"((?:Postfach|PF|Post\s*Office\s*Box|PO\s*Box)[\s:]*(\d[\d\s]{3,8}\d))"},
    {"other", true, 60, R"((?:Handy|WhatsApp|Telegram|Signal|Mobil(?:fon|phone)?)\s*[:]\s*\+?\d[\d\s/-]{7,})"},
};
constexpr size_t kRowCount = std::size(kRows);
// Row positions carry meaning: `apply_rule` knows the labelled birth date rows by their numbers 7
// to 9. This check stops the build when a row is added or removed, but not when rows trade places,
// so after any move those numbers need a look.
static_assert(kRowCount == 46);

// The views point at string literals and so stay valid for the whole run. `key` drives the rule,
// `emitted` is the type the candidate carries.
struct BuiltinRow {
  std::string_view key;
  std::string_view emitted;
  uint16_t base;
  size_t number;  // 1-based row number
  RegexPtr re;
};

// Folds the variants of a key onto one type, so "tax_id_validated" and "tax_id" end up as the same
// kind of candidate and earn the same context points. Other keys pass through unchanged.
std::string_view emitted_key(std::string_view key) {
  if (key == "ssn_context" || key == "ssn_us") return "ssn";
  if (key == "insurance_number_validated") return "insurance_number";
  if (key == "credit_card_context") return "credit_card";
  if (key == "passport_validated") return "passport";
  if (key == "tax_id_validated" || key == "tax_id_context") return "tax_id";
  return key;
}

const std::vector<BuiltinRow>& builtin_patterns() {
  // Compiled once, on the first call; the language makes this initialisation safe against
  // concurrent first calls.
  static const std::vector<BuiltinRow> rows = [] {
    std::vector<BuiltinRow> out;
    for (size_t i = 0; i < kRowCount; ++i) {
      auto re = compile_regex(kRows[i].pattern, RegexOptions{.caseless = kRows[i].caseless});
      // A pattern that does not compile ends the program with its row number, so no row can go
      // missing unnoticed.
      if (!re) {
        tw::log::write_stderr(tw::format("builtin pattern {}: {}", i + 1, re.error()));
        std::abort();
      }
      out.push_back(BuiltinRow{kRows[i].key, emitted_key(kRows[i].key), kRows[i].base, i + 1, std::move(*re)});
    }
    return out;
  }();
  return rows;
}

// Keeps ASCII letters and digits only, so "12 345678 a 123" becomes "12345678A123". The checks
// below can then index fixed positions, whatever separators the page used.
std::string alnum_upper(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'a' && c <= 'z')
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      out.push_back(c);
  }
  return out;
}

// Unlike `alnum_upper` this keeps case, hyphens and dots, which then fail the strict shape tests
// instead of vanishing.
std::string remove_white_space(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp = text::next_code_point(s, i);
    if (!text::is_white_space(cp)) text::append_utf8(out, cp);
  }
  return out;
}

// Meant for values up to 99; the largest product its callers form is 9 * 7 = 63, which gives 9.
int digit_sum(int v) { return v / 10 + v % 10; }

// `iban_valid` drops a country code not listed here, even with correct check digits. The array
// size has to follow the list: one too large leaves empty entries, one too small does not compile.
constexpr std::array<std::string_view, 77> kIbanCountries = {
    "AD", "AE", "AL", "AT", "AZ", "BA", "BE", "BG", "BH", "BR", "BY", "CH", "CR", "CY", "CZ", "DE",
    "DK", "DO", "EE", "EG", "ES", "FI", "FO", "FR", "GB", "GE", "GI", "GL", "GR", "GT", "HR", "HU",
    "IE", "IL", "IQ", "IS", "IT", "JO", "KW", "KZ", "LB", "LC", "LI", "LT", "LU", "LV", "MC", "MD",
    "ME", "MK", "MR", "MT", "MU", "NL", "NO", "PK", "PL", "PS", "PT", "QA", "RO", "RS", "SA", "SC",
    "SE", "SI", "SK", "SM", "ST", "SV", "TL", "TN", "TR", "UA", "VA", "VG", "XK"};

// Namespace and schema hosts of XML-derived text, and the reserved example domain.
constexpr std::string_view kUrlExclusions[] = {"www.w3.org", "www.xbrl.org", "www.fpml.org", "xml.apache.org",
                                               "example.com", "xmlns", "schemalocation", "xsi:"};

}  // namespace

// ---------------------------------------------------------------------------
// Identifier checks

bool iban_valid(std::string_view group) {
  std::string compact = remove_white_space(group);
  if (compact.size() < 15 || compact.size() > 34) return false;
  // The prefix is tested before the letters are raised, so a lower-case country code fails, while
  // a lower-case letter further on is accepted.
  if (!cached_regex(R"(^[A-Z]{2}\d{2})")->is_match(compact)) return false;
  for (auto& c : compact)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!cached_regex(R"(^[A-Z]{2}\d{2}[A-Z0-9]{11,30}$)")->is_match(compact)) return false;
  if (std::find(kIbanCountries.begin(), kIbanCountries.end(), std::string_view(compact).substr(0, 2)) ==
      kIbanCountries.end())
    return false;
  // The first four characters go to the end and letters count as 10 to 35, so 'D' is 13 and enters
  // as the digits 1 and 3. Taking the remainder after each digit keeps `r` below 97, where the
  // whole number would overflow any integer type. A remainder of 1 means valid.
  std::string moved = compact.substr(4) + compact.substr(0, 4);
  int r = 0;
  auto fold = [&](int digit) { r = (r * 10 + digit) % 97; };
  for (char c : moved) {
    if (c >= '0' && c <= '9') {
      fold(c - '0');
    } else if (c >= 'A' && c <= 'Z') {
      int v = c - 'A' + 10;
      fold(v / 10);
      fold(v % 10);
    } else {
      return false;  // a digit of another script: no decimal value to fold
    }
  }
  return r == 1;
}

bool luhn_card_valid(std::string_view whole) {
  std::string d = digits_only(whole);
  if (d.size() < 13 || d.size() > 19) return false;
  // A row of zeros has the sum 0 and would otherwise pass.
  if (d.find_first_not_of('0') == std::string::npos) return false;
  int sum = 0;
  bool dbl = false;
  // Runs from the right, because doubling is counted from the check digit, which itself stays
  // single. A doubled 8 gives 16 and counts as 7. The decrement sits in the condition so that the
  // unsigned index never wraps inside the body.
  for (size_t i = d.size(); i-- > 0;) {
    int v = d[i] - '0';
    if (dbl) {
      v *= 2;
      if (v > 9) v -= 9;
    }
    sum += v;
    dbl = !dbl;
  }
  return sum % 10 == 0;
}

bool social_insurance_valid(std::string_view group) {
  std::string v = alnum_upper(group);
  if (v.size() != 12 || !cached_regex(R"(^\d{8}[A-Z]\d{3}$)")->is_match(v)) return false;
  int day = (v[2] - '0') * 10 + (v[3] - '0');
  int month = (v[4] - '0') * 10 + (v[5] - '0');
  // The day may also appear with 50 added, so 51 to 81 pass beside 1 to 31. The shape test above
  // guarantees digits at these positions.
  if (!((day >= 1 && day <= 31) || (day >= 51 && day <= 81))) return false;
  if (month < 1 || month > 12) return false;
  // The letter enters as its two-digit place in the alphabet: 'A' as 01, 'J' as 10, 'Z' as 26.
  // Eight digits, these two and the two after the letter make the twelve that the weights expect;
  // the last character is the check digit and stays out of the sum.
  int letter = v[8] - 'A' + 1;
  std::string digits = v.substr(0, 8);
  digits.push_back(static_cast<char>('0' + letter / 10));
  digits.push_back(static_cast<char>('0' + letter % 10));
  digits.push_back(v[9]);
  digits.push_back(v[10]);
  static constexpr int kWeights[12] = {2, 1, 2, 5, 7, 1, 2, 1, 2, 1, 2, 1};
  int sum = 0;
  // Each product counts by its digit sum: 7 * 5 = 35 adds 8.
  for (size_t i = 0; i < 12; ++i) sum += digit_sum((digits[i] - '0') * kWeights[i]);
  return sum % 10 == v[11] - '0';
}

// The letter becomes two digits, the next eight follow, and weights 1 and 2 alternate. For
// "A123456780" the digits are 0112345678, the products add 0, 2, 1, 4, 3, 8, 5, 3, 7 and 7, which
// makes 40, and its last digit 0 equals the final character.
bool health_insurance_valid(std::string_view group) {
  std::string v = alnum_upper(group);
  if (v.size() != 10 || !cached_regex(R"(^[A-Z]\d{9}$)")->is_match(v)) return false;
  int letter = v[0] - 'A' + 1;
  std::string digits;
  digits.push_back(static_cast<char>('0' + letter / 10));
  digits.push_back(static_cast<char>('0' + letter % 10));
  digits.append(v, 1, 8);
  int sum = 0;
  for (size_t i = 0; i < 10; ++i) sum += digit_sum((digits[i] - '0') * (i % 2 == 0 ? 1 : 2));
  return sum % 10 == v[9] - '0';
}

bool passport_number_valid(std::string_view group) {
  static constexpr std::string_view kAlphabet = "CFGHJKLMNPRTVWXYZ0123456789";
  std::string v = alnum_upper(group);
  if (v.size() != 9 || !(v[8] >= '0' && v[8] <= '9')) return false;
  static constexpr int kWeights[3] = {7, 3, 1};
  int sum = 0;
  // Letters count from 'A' as 10, so 'C' is 12, and the weights 7, 3, 1 repeat. "C00000004"
  // passes: 12 * 7 = 84 ends in 4. A letter outside the alphabet, such as 'A' or 'O', rejects the
  // number.
  for (size_t i = 0; i < 8; ++i) {
    if (kAlphabet.find(v[i]) == std::string_view::npos) return false;
    int value = (v[i] >= '0' && v[i] <= '9') ? v[i] - '0' : v[i] - 55;
    sum += value * kWeights[i % 3];
  }
  return sum % 10 == v[8] - '0';
}

namespace {
// One labelled passport row has no capture group and is accepted as matched. Otherwise the value
// needs five digits in a row and 7 to 12 characters: "AB12345" passes, "A12345" is one too short.
bool passport_group_ok(const Match& m, std::string_view text) {
  Span g = m.group(1);
  if (!g.matched()) return true;
  std::string c = remove_white_space(m.text(text, 1));
  if (!cached_regex(R"(\d{5,})")->is_match(c)) return false;
  return c.size() >= 7 && c.size() <= 12;
}
}  // namespace

bool tax_number_rule(std::string_view group) {
  // Eight or nine digits pass without further tests; the label in the row's pattern has to vouch
  // for them.
  size_t digits = digits_only(group).size();
  if (digits < 10) return true;
  std::string s;
  // Only these four separators are removed. A line break inside a longer number stays and makes
  // the digit test below fail.
  for (char c : group)
    if (c != ' ' && c != '-' && c != '.' && c != '/') s.push_back(c);
  if (s.size() < 10 || s.size() > 13) return false;
  if (s.find_first_not_of("0123456789") != std::string::npos) return false;
  if (s.size() == 13) {
    int head = (s[0] - '0') * 10 + (s[1] - '0');
    if (head < 1 || head > 16) return false;
  }
  return true;
}

std::optional<CleanValue> clean_email(std::string_view whole) {
  std::string rest = text::trim_white_space(whole);
  while (!rest.empty() && (rest.back() == '.' || rest.back() == ',' || rest.back() == ':' || rest.back() == ';'))
    rest.pop_back();
  // `offset` counts bytes from the start of `whole`, so the caller can add it to the match start.
  // Every cut made at the front has to be added to it.
  size_t pos = whole.find(rest);
  size_t offset = pos == std::string_view::npos ? 0 : pos;
  if (auto label = cached_regex_ci(R"((?:e-?mail|email)(?:an)?([A-Za-z][A-Za-z0-9._%+-]*@))")->find(rest)) {
    size_t cut = label->group(1).start;
    rest.erase(0, cut);
    offset += cut;
  }
  auto shape = cached_regex(R"([\w][\w.%+-]*@[A-Za-z0-9.-]+\.[A-Za-z]{2,})")->find(rest);
  if (!shape) return std::nullopt;
  return CleanValue{offset + shape->start(), std::string(shape->text(rest))};
}

std::optional<std::string> clean_phone(std::string_view whole, std::string_view before) {
  std::string w;
  // Each white-space run becomes one blank, so a number broken over two lines comes out on one.
  // The result can therefore be shorter than the text it was found in.
  for (auto piece : text::split_white_space(whole)) {
    if (!w.empty()) w.push_back(' ');
    w.append(piece);
  }
  while (!w.empty()) {
    size_t start = char_start_at_or_before(w, w.size() - 1);
    char32_t last = code_point_at(w, start);
    if (text::is_white_space(last) || last == ',' || last == ';' || last == '|')
      w.erase(start);
    else
      break;
  }
  if (w.empty()) return std::nullopt;
  // `p` serves the tests only; the returned `w` keeps its brackets.
  std::string p;
  for (char c : w)
    if (c != '(' && c != ')') p.push_back(c);
  std::string d = digits_only(p);
  // Nine national digits are required, not counting a leading 0: "+41 (0)44 123 45 67" leaves
  // 0441234567, ten digits less the zero.
  auto swiss_ok = [](std::string national) {
    size_t n = national.size();
    if (!national.empty() && national[0] == '0') --n;
    return n == 9;
  };
  bool keep;
  if (p.starts_with("+49")) {
    if (d.size() < 2) return std::nullopt;
    std::string national = d.starts_with("49") ? d.substr(2) : d;
    keep = national.size() >= 7 && national.size() <= 13;
  } else if (p.starts_with("+41")) {
    keep = swiss_ok(d.starts_with("41") ? d.substr(2) : d);
  } else if (p.size() > 3 && p.starts_with("0041")) {
    keep = swiss_ok(d.starts_with("0041") ? d.substr(4) : d);
  } else {
    // A domestic number without any separator needs at least ten digits, as short digit runs are
    // often something else: "030 12345" and "0301234567" pass, "030123456" does not. The length
    // test comes first and makes reading the first two digits valid.
    keep = d.size() >= 8 && d.size() <= 14 && d[0] == '0' && d[1] >= '1' && d[1] <= '9' &&
           (w.find_first_of(" '-/") != std::string::npos || d.size() > 9);
  }
  if (!keep) return std::nullopt;
  // A number right after a tax label is not a phone number, as in "Steuernummer 030/1234567". The
  // second pattern covers a match that begins in the middle of such a number, with three or more
  // of its digits already in `before`.
  if (cached_regex_ci(
          R"((?:Steuer(?:nummer|nr\.?|ID|ID\s*Nr\.?|liche\s*Identifikationsnummer)|Identifikations(?:nummer|nr\.?))[\s:.\-/]*\d*$)")
          ->is_match(before) ||
      cached_regex_ci(
          R"((?:Steuer(?:nummer|nr\.?|ID|ID\s*Nr\.?|liche\s*Identifikationsnummer)|Identifikations(?:nummer|nr\.?))[\s:.\-/]*(?:\d[\s./-]*){3,}$)")
          ->is_match(before))
    return std::nullopt;
  return w;
}

// ---------------------------------------------------------------------------
// Birth dates

int current_utc_year() {
  auto now = std::chrono::system_clock::now();
  // A clock set before 1970 would make the year limit reject nearly every date, so a fixed year
  // stands in.
  if (now < std::chrono::system_clock::time_point{}) return 2023;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

namespace {
// Zero doubles as the error value: the caller refuses day 0, month 0 and years below 1900 anyway.
// The limit inside the loop keeps long input from overflowing.
unsigned read_number(std::string_view s) {
  unsigned v = 0;
  if (s.empty()) return 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 100000) return 0;
  }
  return v;
}
// Two digits always mean the 1900s, so "85" is 1985 and "05" is 1905. This affects the check only;
// the candidate keeps the date as written.
unsigned read_year(std::string_view s) { return s.size() == 2 ? 1900 + read_number(s) : read_number(s); }
}  // namespace

bool plausible_date_value(std::string_view value, int current_year) {
  unsigned day = 0, month = 0, year = 0;
  // Stays false for the two shapes with a month in letters; for those only the year and a day from
  // 1 to 31 are checked. Numeric dates with dots or slashes are read day first, so 03/04/1985 is
  // the third of April.
  bool month_known = false;
  if (auto m = cached_regex(R"(^(\d{4})-(\d{1,2})-(\d{1,2})$)")->find(value)) {
    year = read_year(m->text(value, 1));
    month = read_number(m->text(value, 2));
    day = read_number(m->text(value, 3));
    month_known = true;
  } else if (auto m2 = cached_regex(R"(^(\d{1,2})[./](\d{1,2})[./](\d{2}|\d{4})$)")->find(value)) {
    day = read_number(m2->text(value, 1));
    month = read_number(m2->text(value, 2));
    year = read_year(m2->text(value, 3));
    month_known = true;
  } else if (auto m3 = cached_regex(R"(^(\d{1,2})\.\s*[A-Za-zÄÖÜäöüß]+\s+(\d{2}|\d{4})$)")->find(value)) {
    day = read_number(m3->text(value, 1));
    year = read_year(m3->text(value, 2));
  } else if (auto m4 = cached_regex_ci(
                 R"(^(\d{1,2})\s+(?:de\s+)?(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec|Ene|Abr|Dic)\s+(?:de\s+)?(\d{2}|\d{4})$)")
                 ->find(value)) {
    day = read_number(m4->text(value, 1));
    year = read_year(m4->text(value, 3));
  } else {
    return false;
  }
  if (year < 1900 || static_cast<int>(year) > current_year + 1) return false;
  if (day < 1 || day > 31) return false;
  if (month_known) {
    if (month < 1 || month > 12) return false;
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned limit = kDays[month - 1];
    // Accepts 29.02.2000 and refuses 29.02.1900.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && leap) limit = 29;
    if (day > limit) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Context words

int context_adjustment(std::string_view type, std::string_view text, uint32_t start, uint32_t end,
                       const std::vector<uint32_t>& char_to_byte) {
  // The map holds one entry more than the text has characters, the last being the end of the text,
  // so it must not be empty.
  const uint32_t count = static_cast<uint32_t>(char_to_byte.size() - 1);
  start = std::min(start, count);
  end = std::min(std::max(end, start), count);
  auto slice = [&](uint32_t from, uint32_t to) {
    return text.substr(char_to_byte[from], char_to_byte[to] - char_to_byte[from]);
  };
  // Up to 100 characters on each side count. The value itself is left out, so a word inside it
  // cannot raise its own score.
  std::string_view before = slice(start >= 100 ? start - 100 : 0, start);
  std::string_view after = slice(end, std::min(count, end + 100));
  std::string context;
  context.reserve(before.size() + after.size() + 1);
  context.append(before);
  // The blank keeps the end of one side and the start of the other from joining into a word that
  // is not on the page.
  context.push_back(' ');
  context.append(after);
  auto found = [&](const char* pattern, std::string_view where) { return cached_regex_ci(pattern)->is_match(where); };

  if (type == "phone") {
    // Both tests can apply: a base of 75 becomes 90 beside "Telefon", 55 after "IBAN", and 70 with
    // both. The deduction looks only at the 45 characters before the number, so a bank line
    // further down does no harm.
    int adj = 0;
    if (found("(?:tel(?:efon)?|phone|mobil|handy|fax|anruf|contact|tel\\.?|rufen|erreichbar)", context)) adj += 15;
    if (found("(?:steuer|tax|iban|konto|blz)", slice(start >= 45 ? start - 45 : 0, start))) adj -= 20;
    return adj;
  }
  if (type == "birth_date") {
    // Here too the points add up; a bare date of base 65 reaches 80 near "geboren" and 70 if
    // "seit" stands nearby as well.
    int adj = 0;
    if (found(R"((?:geb(?:oren|urt|\.datum|\.dat)|birth|nacimiento|geb\.?\s*(?:am|datum)))", context)) adj += 15;
    if (found("(?:eingestellt|beginn|start|seit|from)", context)) adj -= 10;
    return adj;
  }
  struct One {
    const char* type;
    const char* pattern;
    int points;
  };
  static constexpr One kOne[] = {
      {"ssn", "(?:sozialversicher|sv-nr|versichert|rent)", 15},
      {"url", "(?:www|http|website|webseite|seite|link)", 10},
      {"iban", "(?:iban|konto(?:nummer)?|bankverbindung|überweisung|bank)", 15},
      {"name", "(?:name|vorname|nachname|familienname|herr|frau|anrede|titel)", 10},
      {"email", "(?:e-?mail|email|kontakt|reach|corre[io])", 15},
      {"tax_id", "(?:steuer|tax|identifikation|finanzamt)", 15},
      {"address", "(?:wohn(?:sitiz|ort|ung|haft)|adresse|anschrift|address|domicilio)", 10},
      {"passport", "(?:reisepass|passnummer|pasaporte|passport|ausweis)", 15},
      {"credit_card", "(?:kreditkart|visa|mastercard|amex|karte|card)", 15},
      {"license_plate", "(?:kennzeichen|fahrzeug|auto|pkw|kfz|wagen)", 10},
      {"customer_number", "(?:kunden|personal|mitarbeiter|mitarb|vertrags|mandats|depot)", 10},
      {"insurance_number", "(?:versicher|policy|deckung)", 15},
  };
  // Points are given once, however many of the words occur, and a type without an entry gets 0.
  // The patterns are not bound to whole words, so "bank" also hits inside "Bankleitzahl".
  for (const auto& o : kOne)
    if (type == o.type) return found(o.pattern, context) ? o.points : 0;
  return 0;
}

// ---------------------------------------------------------------------------
// The pass

namespace {

// The row's pattern lets blanks and line breaks run between the characters, so a word of
// the next line ("E-Mail: …") or a BIC after a blank can end up in the match; its check
// digits then fail and a valid IBAN would stay unredacted. When the whole match fails,
// the match is cut back before each inner white-space run, the longest valid part wins.
// A value glued to its tail stays dropped: there is no place to cut it.
std::optional<size_t> iban_kept_length(std::string_view group) {
  if (iban_valid(group)) return group.size();
  // Bytes from 0x80 up count as blank, so a no-break space, which takes several bytes in UTF-8,
  // can also be a place to cut. A wrong cut does no harm, as `iban_valid` judges the rest.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
                                   static_cast<unsigned char>(c) >= 0x80; };
  size_t end = group.size();
  while (end > 0 && blank(group[end - 1])) --end;  // the run the match may end with
  for (size_t p = end; p > 0; --p) {
    // Only the first byte of a blank run is a cut point. In "AB12 CDE\nMail" the prefixes tried
    // are "AB12 CDE" and then "AB12"; going from the back makes the first valid one the longest.
    if (!blank(group[p - 1]) || (p >= 2 && blank(group[p - 2]))) continue;
    if (iban_valid(group.substr(0, p - 1))) return p - 1;
  }
  return std::nullopt;
}

// A row's rule; answers the value and its first byte, or none to drop the match.
struct Taken {
  // Counted from the start of the page text, not of the match.
  size_t first_byte;
  std::string value;
};

// Each branch returns its own value, drops the match, or falls through to the common end. Keys
// without a branch, such as "ssn_context", "insurance_number" or "address", are accepted on their
// pattern alone.
std::optional<Taken> apply_rule(const BuiltinRow& row, const Match& m, std::string_view text, int year) {
  const std::string_view key = row.key;
  const std::string_view whole = m.text(text);
  const Span g1 = m.group(1);
  const std::string_view group1 = m.text(text, 1);
  std::optional<std::string> phone_value;

  if (key == "email") {
    auto e = clean_email(whole);
    if (!e) return std::nullopt;
    return Taken{m.start() + e->offset, std::move(e->value)};
  }
  if (key == "iban") {
    auto kept = iban_kept_length(group1);
    if (!kept) return std::nullopt;
    if (*kept < group1.size()) return Taken{g1.start, std::string(group1.substr(0, *kept))};
  } else if (key == "phone") {
    // The 300 bytes of lead text may begin inside a multi-byte character, so the start moves back
    // to a boundary.
    size_t from = char_start_at_or_before(text, m.start() >= 300 ? m.start() - 300 : 0);
    phone_value = clean_phone(whole, text.substr(from, m.start() - from));
    if (!phone_value) return std::nullopt;
  } else if (key == "credit_card") {
    if (!luhn_card_valid(whole)) return std::nullopt;
  } else if (key == "ssn") {
    if (!social_insurance_valid(group1)) return std::nullopt;
  } else if (key == "insurance_number_validated") {
    if (!health_insurance_valid(group1)) return std::nullopt;
  } else if (key == "passport_validated") {
    if (!passport_number_valid(group1) || !passport_group_ok(m, text)) return std::nullopt;
  } else if (key == "passport") {
    if (!passport_group_ok(m, text)) return std::nullopt;
  } else if (key == "tax_id_validated") {
    if (!valid_tax_id(group1)) return std::nullopt;
  } else if (key == "tax_id") {
    if (!tax_number_rule(group1)) return std::nullopt;
  } else if (key == "license_plate") {
    if (cached_regex(R"(^\d+$)")->is_match(whole) || text::scalar_count(whole) < 3) return std::nullopt;
  } else if (key == "customer_number") {
    // After a label the pattern also accepts plain words: "Reference: above" would yield "above".
    // Requiring a digit drops these.
    if (digits_only(group1).empty()) return std::nullopt;
  } else if (key == "url") {
    std::string lower = text::to_lower(whole);
    for (auto ex : kUrlExclusions)
      if (lower.find(ex) != std::string::npos) return std::nullopt;
  } else if (key == "birth_date") {
    // In rows 7 to 9 group 1 holds the label and group 2 the date; the bare date rows have the
    // date in group 1.
    const bool labelled = row.number >= 7 && row.number <= 9;
    Span date = labelled ? m.group(2) : g1;
    if (!date.matched()) return std::nullopt;
    // A letter glued to the end shows that the digits belong to a longer token, so "1.2.85a" after
    // a label is dropped.
    if (labelled && date.end < text.size()) {
      char32_t next = code_point_at(text, date.end);
      if (is_ascii_letter(next) || is_german_letter_extra(next)) return std::nullopt;
    }
    std::string value(text.substr(date.start, date.size()));
    if (!plausible_date_value(value, year)) return std::nullopt;
    return Taken{date.start, std::move(value)};
  } else if (key == "name") {
    auto value = name_row_value(text, g1, row.base);
    if (!value) return std::nullopt;
    return Taken{g1.start, std::move(*value)};
  }

  // Group 1 takes precedence, so the cleaned phone text is used only for phone rows without a
  // group; for the others `clean_phone` merely decides whether to keep the match. The whole match
  // is the last resort.
  if (g1.matched()) return Taken{g1.start, std::string(group1)};
  if (phone_value) return Taken{m.start(), std::move(*phone_value)};
  return Taken{m.start(), std::string(whole)};
}

}  // namespace

std::vector<RawMatch> detect_sensitive_data(std::string_view text, uint32_t page_number,
                                            const std::vector<uint32_t>& byte_to_char,
                                            const std::vector<uint32_t>& char_to_byte) {
  const auto& rows = builtin_patterns();
  // Read once, so all dates of the page are held to the same limit.
  const int year = current_utc_year();
  CandidateList list;
  size_t examined = 0;
  bool capped = false;
  for (const auto& row : rows) {
    if (capped) break;
    row.re->for_each_match(text, [&](const Match& m) {
      // The count covers all rows together and includes matches that a rule later drops, which
      // bounds the work on a page. `capped` is set only when one more match turns up beyond the
      // limit, and it also ends the loop over the rows.
      if (examined >= kBuiltinMatchCap) {
        capped = true;
        return false;
      }
      ++examined;
      auto taken = apply_rule(row, m, text, year);
      if (!taken) return true;
      // A cleaned value can be shorter than the text it came from; its end must still
      // fall on a character boundary.
      size_t end_byte = char_start_at_or_before(text, std::min(text.size(), taken->first_byte + taken->value.size()));
      // `end_byte` can equal the text's size, so the map needs an entry for that position too.
      uint32_t start = byte_to_char[taken->first_byte];
      uint32_t end = std::max(start, byte_to_char[end_byte]);
      // The sum can leave the range: an IBAN with base 95 beside "Konto" reaches 110 and is stored
      // as 99.
      int conf = int(row.base) + context_adjustment(row.emitted, text, start, end, char_to_byte);
      RawMatch candidate{std::string(row.emitted), std::move(taken->value), start, end, page_number,
                         static_cast<uint16_t>(std::clamp(conf, 1, 99)), false, 0};
      // Longer phone numbers and check-digit-validated card numbers replace the
      // fragments earlier rows took of them.
      if (row.emitted == "phone" || row.key == "credit_card")
        list.add_replacing_fragments(std::move(candidate));
      else
        list.add(std::move(candidate));
      return true;
    });
  }
  if (capped) tw::log::warn("[detect] page {}: {} pattern matches examined; later rows skipped", page_number, examined);
  // These run even when the cap was hit. They come after the table because they work on the list
  // the rows have already filled.
  name_passes(text, page_number, byte_to_char, list);
  find_address_candidates(text, page_number, byte_to_char, list);
  return list.take();
}

}  // namespace tw::detect
