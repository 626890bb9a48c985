/*
 * Finds person names in page text that no label announces, and vets the value of labelled name
 * rows. name_passes runs its searches over one page in a fixed order, and what they accept goes
 * through add_name, which turns byte offsets into character positions for the shared candidate
 * list. The line-based searches work on the views from split_lines and must add the line's start
 * to get page offsets, while the title and firm patterns search the whole text. name_row_value
 * stands apart: it adds nothing to a list and only returns the vetted string.
 */
#include "detect/name_passes.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/text.hpp"
#include "detect/name_check.hpp"
#include "detect/regex_cache.hpp"

namespace tw::detect {
namespace {

// Words are compared byte for byte, so an entry matches only in the spelling given here: "Berlin"
// is a stop word, "BERLIN" is not. One such word in a sequence keeps its name-set score at 0 and
// rules out the lift from a preceding title.
constexpr std::string_view kStopWords[] = {
    "Der", "Die", "Das", "Ein", "Eine", "Kein", "Keine", "Nicht", "Oder", "Und", "Aber", "Auch", "Als", "Wie",
    "Nach", "Bei", "Von", "Zur", "Zum", "Am", "Im", "Auf", "Aus", "Mit", "Für", "Vor", "Noch", "Schon", "Hier",
    "Dort", "Heute", "Morgen", "Gestern", "Bitte", "Danke", "Berlin", "München", "Hamburg", "Köln", "Frankfurt",
    "Stuttgart", "Düsseldorf", "Leipzig", "Dortmund", "Essen", "Bremen", "Dresden", "Hannover", "Nürnberg",
    "Bochum", "Wuppertal", "Bielefeld", "Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
    "September", "Oktober", "November", "Dezember", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag",
    "Samstag", "Sonntag", "Ort", "Strasse", "Straße", "Plz", "Land", "Stadt", "Telefon", "Guten", "Tag", "Hallo",
    "Sehr", "Geehrte", "Geehrter", "Geehrten", "Vorname", "Familienname", "Sachverständiger", "Sachverständige",
    "Sachverständigen", "Versicherter", "Versicherte", "Versicherten", "Anspruchsteller", "Antragsteller",
    "Auftraggeber", "Auftraggeberin", "Vertreter", "Bevollmächtigte", "Bevollmächtigter", "Verfügungsberechtigte",
    "Dienstgebäude", "Ursprüngliche", "Suchkriterien", "Art", "Full", "Stack", "Engineer", "Solutions", "Architect",
    "Developer", "Software", "Lead", "Senior", "Junior", "Manager", "Director", "President", "Company", "University",
    "Institute", "School", "Department", "Science", "Engineering", "Technology", "Business", "Management",
    "Consulting", "Digital", "Design", "Research", "Project", "Product", "Data", "System", "Systems", "Platform",
    "Application", "Service", "Services", "Solution", "Information", "Communication", "International", "National",
    "German", "English", "French", "Spanish", "European", "American", "Madrid", "Siegen", "Wiesbaden", "Kreuztal",
    "Remote", "TypeScript", "React", "Next", "Python", "Java", "Docker", "Linux", "PostgreSQL", "Amsterdam",
    "London", "Netherlands", "Aufgelaufene", "Jahreswerte", "Jahreswert", "Brutto", "Netto", "Steuerrecht",
    "Steuerklasse", "Lohnsteuer", "Kirchensteuer", "Sozialabgaben", "Krankenkasse", "Rentenversicherung",
    "Arbeitsagentur", "Abrechnung", "Abrechnungszeitraum", "Stundenlohn", "Gehalt", "Bezüge", "Vergütung", "Zulage",
    "Vorschuss", "Abzug", "Freibetrag", "Pauschale", "Beitragsbemessungsgrenze", "Kingdom", "United", "States",
    "Professional", "Native", "Bachelor", "Master", "Doctor", "Professor", "Thesis", "General", "Rechnungsnummer",
    "Kundennummer", "Rechnungsdatum", "Bestellnummer", "Auftragsnummer", "Liefernummer", "Rechnungsbetrag",
    // A given name and a surname that together name one person, never to be proposed.
    "Fennek", "Durovido"};

// Only the contact-block rule in name_passes reads this list. It keeps a heading such as
// "Curriculum Vitae" above an e-mail line from being taken for a person's name.
constexpr std::string_view kDocumentTitleWords[] = {"Developer", "Engineer",   "Consultant", "Entwickler", "Berater",
                                                    "Rechnung",  "Bescheid",   "Antrag",     "Lebenslauf", "Curriculum",
                                                    "Vitae",     "Invoice",    "Confirmation", "Ticket"};

const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> set(std::begin(kStopWords), std::end(kStopWords));
  return set;
}

bool is_title_word(std::string_view w) {
  return std::find(std::begin(kDocumentTitleWords), std::end(kDocumentTitleWords), w) !=
         std::end(kDocumentTitleWords);
}

// An umlaut takes two bytes in UTF-8, so it is compared as a prefix and not as one char. Other
// accented capitals return false.
bool starts_with_capital(std::string_view w) {
  if (w.empty()) return false;
  if (w[0] >= 'A' && w[0] <= 'Z') return true;
  return w.starts_with("Ä") || w.starts_with("Ö") || w.starts_with("Ü");
}

struct Line {
  std::string_view text;
  size_t start;
};

// Each view comes with its byte offset in the page: "ab\ncd" gives {"ab", 0} and {"cd", 3}. The
// result holds at least one line, since the rest after the last break is added even if empty; a
// '\r' stays at the end of its line.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back({text.substr(start), start});
      break;
    }
    lines.push_back({text.substr(start, nl - start), start});
    start = nl + 1;
  }
  return lines;
}

// `from` and `to` are byte offsets in `text`. b2c needs text.size() + 1 entries, because the clamp
// lets an offset equal text.size().
bool add_name(CandidateList& list, std::string_view text, const std::vector<uint32_t>& b2c, size_t from, size_t to,
              std::string value, uint16_t conf, uint32_t page) {
  from = std::min(from, text.size());
  to = std::min(to, text.size());
  return list.add(RawMatch{"name", std::move(value), b2c[from], b2c[to], page, conf, false, 0});
}

}  // namespace

bool is_name_stop_word(std::string_view w) { return stop_words().contains(w); }

namespace {

// A place at the head of a date line ("Köln, 14. März 2025") is no name. A label or
// salutation on an earlier line reaches it whenever the lines between are empty, as in
// a redacted address block: the row's white space runs over line breaks. Only a lone
// word at the start of its line is taken for a place; a known given name or surname,
// and a name of several words, stay names.
bool place_of_date_line(std::string_view text, size_t start, size_t end) {
  std::string_view value = text.substr(start, end - start);
  if (value.find_first_of(" \t\n") != std::string_view::npos) return false;
  if (is_common_given_name(value) || is_common_surname(value)) return false;
  // The walk back over blanks must end at a line break. On the first line of the text it reaches i
  // == 0, and the word is not treated as a place.
  size_t i = start;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i == 0 || text[i - 1] != '\n') return false;
  // Matched against the text right after the candidate. "Halle" counts as a place in "Halle an der
  // Saale, den 3. Mai 2024": the optional group takes " an der Saale", then come the comma, "den"
  // and the date. The date must end the line, otherwise the word stays a possible name.
  auto rest_of_date_line = cached_regex(
      R"(^(?:[ \t]+(?:am|an|im|in|ob|bei|vor)(?:[ \t]+(?:der|dem|den))?[ \t]+[A-ZÄÖÜ][A-Za-zÄÖÜäöüß.-]*)?)"
      R"([ \t]*,[ \t]*(?:den[ \t]+)?)"
      R"((?:\d{1,2}\.[ \t]*(?:\d{1,2}\.[ \t]*\d{2,4}|(?:Januar|Februar|März|April|Mai|Juni|Juli|August|September)"
      R"(|Oktober|November|Dezember|Jan|Feb|Mär|Apr|Jun|Jul|Aug|Sept?|Okt|Nov|Dez)\.?[ \t]+\d{4})|\d{4}-\d{2}-\d{2}))"
      R"([ \t]*\r?(?:\n|$))");
  return rest_of_date_line->is_match(text.substr(end));
}

}  // namespace

std::optional<std::string> name_row_value(std::string_view text, Span group1, uint16_t base) {
  if (place_of_date_line(text, group1.start, group1.end)) return std::nullopt;
  std::string value(text.substr(group1.start, group1.size()));
  std::replace(value.begin(), value.end(), '\n', ' ');
  if (!plausible_person_name(value, base)) return std::nullopt;
  return value;
}

void name_passes(std::string_view text, uint32_t page, const std::vector<uint32_t>& b2c, CandidateList& list) {
  const auto lines = split_lines(text);
  auto sequence = cached_regex(
      R"((\p{Lu}[\p{Ll}\p{M}]+(?:[-']\p{Lu}[\p{Ll}\p{M}]+)*(?:\s+\p{Lu}[\p{Ll}\p{M}]+(?:[-']\p{Lu}[\p{Ll}\p{M}]+)*){1,3}))");
  auto contact = cached_regex_ci(R"((?:@|\+49|tel\.?|telefon|e-mail|email))");
  auto title_before = cached_regex(R"((?:Dr|Prof)\.(?:\s*(?:med|dent|vet|jur|phil|rer\.\s*nat|h\.\s*c)\.)*\s*$)");

  // Line name scoring.
  for (size_t li = 0; li < lines.size(); ++li) {
    const Line& line = lines[li];
    sequence->for_each_match(line.text, [&](const Match& m) {
      std::string_view cand = m.text(line.text, 1);
      auto words = text::split_white_space(cand);
      auto any_stop = std::any_of(words.begin(), words.end(), [](auto w) { return is_name_stop_word(w); });
      int score = 0;
      if (words.size() >= 2 && words.size() <= 5 && std::all_of(words.begin(), words.end(), starts_with_capital) &&
          !any_stop) {
        // In a two-word sequence, a common given name followed by a common surname makes 30 + 40,
        // then 30 for the pair and 20 for the leading given name: 120, capped at 95. If only a
        // surname is known, 40 just passes the cutoff below; if only a given name is known, it
        // scores 50 in first place but 30 in second, which is dropped.
        for (auto w : words) {
          if (is_common_surname(w)) score += 40;
          if (is_common_given_name(w)) score += 30;
        }
        bool first_given = is_common_given_name(words[0]);
        if (words.size() == 2 && first_given && is_common_surname(words[1])) score += 30;
        if (first_given) score += 20;
        if (words.size() == 3 && first_given) score += 15;
        score = std::min(score, 95);
      }
      // Near the top of the page, a sequence that fills its own line counts as the head of a
      // contact block when this line or one of the next four holds a mark such as "@" or "+49".
      // That lifts a name missing from both sets from 0 to 70; a higher score stays.
      if (li < 3 && text::trim_white_space(line.text) == text::trim_white_space(cand) && words.size() >= 2 &&
          words.size() <= 4 && std::none_of(words.begin(), words.end(), is_title_word)) {
        std::string block;
        for (size_t k = li; k < lines.size() && k <= li + 4; ++k) {
          if (k > li) block.push_back(' ');
          block.append(lines[k].text);
        }
        if (contact->is_match(block)) score = std::max(score, 70);
      }
      int conf;
      // Only the part of this line before the candidate is searched, and the pattern ends in $, so
      // the title must stand directly in front. It gives at least 75 and so passes by the cutoff
      // of 40.
      if (!any_stop && title_before->is_match(line.text.substr(0, m.group(1).start))) {
        conf = std::max(score, 75);
      } else {
        conf = score;
        if (conf < 40) return true;
      }
      if (!plausible_person_name(cand, static_cast<uint16_t>(conf))) return true;
      add_name(list, text, b2c, line.start + m.group(1).start, line.start + m.group(1).end, std::string(cand),
               static_cast<uint16_t>(conf), page);
      return true;
    });
  }

  // Given name and surname written together.
  auto joined = cached_regex(R"((\p{Lu}[\p{Ll}\p{M}]{2,})(\p{Lu}[\p{Ll}\p{M}]{2,}))");
  // Each half has at least three characters and must be in one of the two sets, in either order.
  // The joined spelling is kept as the value, at a fixed 70 and without a call to
  // plausible_person_name.
  auto known = [](std::string_view w) { return is_common_given_name(w) || is_common_surname(w); };
  for (const Line& line : lines) {
    joined->for_each_match(line.text, [&](const Match& m) {
      if (known(m.text(line.text, 1)) && known(m.text(line.text, 2)))
        add_name(list, text, b2c, line.start + m.start(), line.start + m.end(), std::string(m.text(line.text)), 70,
                 page);
      return true;
    });
  }

  // Surnames after a title, then surnames in firm names.
  struct Pass {
    const char* pattern;
    uint16_t conf;
  };
  // Group 1 of each pattern is the surname, and only that is proposed, not the title or the firm.
  // The firm pattern allows up to 60 characters before the surname, but no full stop or line break
  // among them.
  static constexpr Pass kPasses[] = {
      {R"((?:Dr\.|Prof\.(?:\s*Dr\.)?)\s+(\p{Lu}[\p{Ll}\p{M}]+)\b)", 88},
      {R"(\b(?:Kanzlei|Praxis|Soziet(?:ä|ae)t|Institut|Büro)\b[^.\n]{0,60}?(\p{Lu}[\p{Ll}\p{M}]+)[ \t]*(?:&|und)[ \t]*(?:Partner|Kollegen|Söhne|Nachfolger)\b)",
       86},
  };
  for (const auto& pass : kPasses) {
    cached_regex(pass.pattern)->for_each_match(text, [&](const Match& m) {
      std::string_view g = m.text(text, 1);
      if (is_common_surname(g) && !is_name_stop_word(g))
        add_name(list, text, b2c, m.group(1).start, m.group(1).end, std::string(g), pass.conf, page);
      return true;
    });
  }
}

}  // namespace tw::detect
