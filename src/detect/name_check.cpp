/*
 * Decides whether a text found as a person's name is believable, and whether a number is a
 * well-formed tax ID. The name check mostly vetoes: labels, roles, address terms and company words
 * each rule a text out, and the fixed name lists are consulted only for texts in capitals and for
 * single words with a low score. Each word list is compared with a differently prepared form of
 * the text, so an entry must be spelled the way its list is searched. The tax check stands apart
 * and works on the digits alone. The only shared state is a pair of name sets, built once and then
 * just read.
 */
#include "detect/name_check.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"
#include "detect/chars.hpp"

namespace tw::detect {
namespace {

// Compared exactly, with case and umlauts: "Müller" and "Mueller" need an entry each, and "müller"
// is not found. Repeating an entry would do no harm, because the list is loaded into a set.
constexpr std::string_view kSurnames[] = {
    "Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker", "Schulz", "Hoffmann",
    "Koch", "Bauer", "Richter", "Klein", "Wolf", "Schröder", "Neumann", "Schwarz", "Zimmermann", "Braun",
    "Krone", "Hartmann", "Lange", "Werner", "Krause", "Homann", "Schäfer", "Jung", "Hahn", "Schubert", "Vogel",
    "Friedrich", "Keller", "Günther", "Frank", "Berger", "Winkler", "Roth", "Berg", "Engel", "Schütte",
    "Lorenz", "März", "Albrecht", "Böhm", "Simon", "Ludwig", "Scholz", "Lehmann", "Maier", "Lang", "Seidel",
    "Groß", "Peters", "Möller", "Krüger", "Herrmann", "Fiedler", "Riedel", "Hofmann", "Sauer", "Schmitt",
    "Kuhn", "Schuster", "Buchholz", "Mayer", "Huber", "Fuchs", "Kaiser", "Petersen", "Graf", "Fritsch",
    "Schrader", "Kraft", "Vogt", "Heinrich", "Horn", "Busch", "Stein", "Gruber", "Pohl", "Bartsch", "Schreiber",
    "Köhler", "Ziegler", "Blau", "Schulze", "Held", "Dietrich", "Hesse", "Busse", "Haas", "Michel", "Ullrich",
    "Menzel", "Heinze", "Feldmann", "Sommer", "Härtel", "Jäger", "Winter", "Lindner", "Thomas", "Jansen",
    "Steinbach", "Walter", "Otto", "Kriegel", "Krämer", "Bremer", "Brauer", "Hartung", "Kunz", "Paul", "Dietz",
    "Weiß", "Gabriel", "Heuser", "Kaufmann", "Götz", "Nehring", "Kirsch", "Fleischer", "Thiel", "Funk",
    "Reuter", "Kowalski", "Wendt", "Drews", "Ebert", "Hempel", "Hecht", "Voigt", "Block", "Pietsch", "Heck",
    "Klotz", "Behrendt", "Geiger", "Marschner", "Lindemann", "Hammerschmidt", "Breier", "Großmann", "Schindler",
    "Möhlmann", "Schwartz", "Steinert", "Brendel", "Mattes", "Knoll", "Rahn", "Brückner", "Rust", "Rath",
    "Borchert", "Pätzold", "Grimm", "Rabe", "Eisenberg", "Heilmann", "Arndt", "Pfeiffer", "Hein", "Schwabe",
    "Metzger", "Pfeifer", "Marx", "Born", "Kern", "Fröhlich", "Zorn", "Scharf", "Böttcher", "Glaser", "Brock",
    "Mann", "Haupt", "Hänel", "Klug", "Fink", "Seifert", "Merkel", "Kindler", "Rösler", "Meister", "Groth",
    "Gerlach", "Lohmann", "Pusch", "Benner", "Schramm", "Kopp", "Michels", "Fleischmann", "Gebhardt", "Röder",
    "Voss", "Bock", "Hinz", "Fritz", "Riediger", "Siebert", "Beck", "Adam", "Conrad", "Nagel", "Henke", "Nowak",
    "Bender", "Kirchner", "Haug", "Martin", "Knoche", "Stock", "Strobel", "Stahl", "Kruschel", "Sturm", "Witt",
    "Petzold", "Florian", "Klose", "König", "Heller", "Schmid", "Matussek", "Pankow", "Sander", "Mueller",
    "Schwarzer", "Jungblut", "Schumacher", "Kirchhoff", "Fehse", "Schenk", "Jakobs", "Peter", "Haase", "Ulrich",
    "Freund", "Tietz", "Reinhardt", "Steffen", "Matthes", "Berndt", "Hirsch", "Kuntz", "Morgenstern", "Eder",
    "Bergmann", "Barth", "Schwandt", "Schulte", "Weiss", "Regen", "Kunzmann", "Michelsen", "Schröter",
    "Baumann", "Böhme", "Kelbrin", "Bouarfa", "Elmouden", "Elmir", "Benali", "Bensaid", "Chraibi", "ElAmrani",
    "Fassi", "Hajji", "Idrissi", "Jabri", "Kettani", "Lahlou", "Mansouri", "Naciri", "Ouazzani", "Rahmouni",
    "Tazi", "Yacoubi", "Ziani", "Berrada", "ElMouden", "Cherkaoui", "Doukkali", "ElFassi", "Filali", "Ghazi",
    "Ismaili", "Kabbaj", "Lakssir", "Mernissi", "Oukacha", "Senhaji", "Tahiri", "Alami", "Belhaj", "Benaissa",
    "Cherif", "Dahbi", "ElIdrissi", "Hassani", "Khalaf", "Moussaoui", "Rifi", "Salah", "Yousfi", "Amrani",
    "Bouzid", "Hammouchi", "Lahrichi", "Ouchaou", "Zeroual", "Brandt", "Gerber", "Kuehn", "Kühn", "Meier",
    "Ritter", "Wolff", "Yilmaz", "Kaya", "Demir", "Celik", "Sahin", "Yildiz", "Yildirim", "Ozturk", "Aydin",
    "Ozdemir", "Arslan", "Dogan", "Kilic", "Aslan", "Cetin", "Koc", "Kurt", "Ozkan", "Simsek", "Polat",
    "Korkmaz", "Erdogan", "Aktas", "Unal", "Kose", "Gunes", "Garcia", "Rodriguez", "Martinez", "Lopez",
    "Gonzalez", "Hernandez", "Perez", "Sanchez", "Ramirez", "Torres", "Flores", "Rivera", "Gomez", "Diaz",
    "Reyes", "Moreno", "Jimenez", "Ruiz", "Alvarez", "Mendoza", "Castillo", "Romero", "Gutierrez", "Ortiz",
    "Navarro", "Delgado", "Castro", "Santos", "Blanco", "Herrera", "Pena", "Soto", "Vargas",
};

// Follows the same exact spelling rule as the surnames. A hyphenated name such as "Fatima-Zahra"
// needs its own entry, since texts are split at white space only and the parts are not looked up
// singly.
constexpr std::string_view kGivenNames[] = {
    "Alexander", "Andreas", "Anna", "Anne", "Anja", "Anton", "Benjamin", "Bernd", "Bernhard", "Bruno", "Carl",
    "Christian", "Christoph", "Claudia", "Daniel", "David", "Denis", "Detlef", "Dieter", "Dietmar", "Elke",
    "Elisabeth", "Elizabeth", "Erik", "Ernst", "Eva", "Frank", "Franz", "Friedrich", "Gabriele", "Georg",
    "Gerhard", "Gisela", "Günter", "Günther", "Hanna", "Hannah", "Hans", "Harald", "Heiko", "Heiner", "Heinz",
    "Helmut", "Henning", "Henry", "Herbert", "Hermann", "Holger", "Hubert", "Ingrid", "Ingo", "Inke", "Irene",
    "Jan", "Jana", "Jens", "Jörg", "Johannes", "Jürgen", "Kai", "Karin", "Karl", "Karla", "Katharina", "Katrin",
    "Kerstin", "Klaus", "Konrad", "Kristian", "Lars", "Lea", "Leo", "Leon", "Lina", "Lisa", "Lukas", "Luise",
    "Lutz", "Magdalena", "Manfred", "Margarete", "Maria", "Marie", "Marion", "Mark", "Markus", "Martin",
    "Martha", "Mathias", "Matthias", "Max", "Maximilian", "Mechthild", "Meike", "Michael", "Michaela", "Monika",
    "Moritz", "Nadine", "Nicole", "Niklas", "Norbert", "Olaf", "Oliver", "Otto", "Patrik", "Paul", "Paula",
    "Peter", "Petra", "Philipp", "Ralf", "Ralph", "Reiner", "René", "Richard", "Robert", "Roland", "Rolf",
    "Rosa", "Rudolf", "Sabine", "Sandra", "Sara", "Sarah", "Sascha", "Sebastian", "Sigrid", "Silke", "Simone",
    "Sonja", "Stefan", "Steffi", "Stephan", "Susanne", "Sven", "Sylvia", "Theodor", "Thomas", "Thorsten", "Tim",
    "Timo", "Tina", "Tom", "Ulf", "Ulrich", "Ursula", "Uta", "Uwe", "Verena", "Viktor", "Vincent", "Walter",
    "Waltraud", "Werner", "Wieland", "Wilfried", "Wilhelm", "Wolfgang", "Youssef", "Yvonne", "Yousif", "Yusuf",
    "Mohammed", "Muhammad", "Ahmed", "Ahmad", "Ali", "Hassan", "Hussein", "Ibrahim", "Khalid", "Omar", "Hamza",
    "Mustafa", "Younes", "Bilal", "Tariq", "Said", "Rachid", "Karim", "Amine", "Nabil", "Adil", "Fouad",
    "Jasid", "Zohair", "Rami", "Samir", "Nadir", "Hicham", "Mounir", "Abdelilah", "Abderrahim", "Meriam",
    "Maryam", "Fatima", "Fatima-Zahra", "Aicha", "Ayesha", "Khadija", "Zineb", "Salma", "Nadia", "Leila",
    "Layla", "Houda", "Imane", "Nisrine", "Rania", "Yamina", "Hanan", "Sana", "Amal", "Hajar", "Soukaina",
    "Ghita", "Ines", "Chaimae", "Mehmet", "Hasan", "Huseyin", "Ahmet", "Fatih", "Emre", "Burak", "Serkan",
    "Murat", "Cemal", "Selim", "Kemal", "Tayfun", "Volkan", "Omer", "Osman", "Turker", "Ayse", "Fatma", "Emine",
    "Hatice", "Zeynep", "Elif", "Merve", "Selin", "Damla", "Esra", "Seda", "Kubra", "Busra", "Yasemin", "Jose",
    "Carlos", "Antonio", "Manuel", "Francisco", "Juan", "Javier", "Pablo", "Marcos", "Diego", "Alejandro",
    "Miguel", "Rafael", "Pedro", "Luis", "Fernando", "Alberto", "Ricardo", "Eduardo", "Carmen", "Isabel",
    "Laura", "Cristina", "Marta", "Ana", "Lucia", "Elena", "Sofia", "Alba", "Teresa", "Pilar", "Dolores",
    "Mercedes", "Beatriz", "Natalia", "Andrea", "Sophie", "Leonie", "Lena", "Emma", "Mia", "Nele", "Leah",
    "Mila", "Ella", "Greta", "Ida", "Lotte", "Helene", "Frieda", "Johanna", "Charlotte", "Luisa", "Maja",
    "Alina", "Jasmin", "Jessica", "Vanessa", "Franziska", "Josefine", "Kira", "Lara", "Maren", "Marlene",
    "Melina", "Mira", "Mona", "Nathalie", "Nina", "Rebecca", "Ronja", "Selina", "Stella", "Tanja", "Thea",
    "Theresa", "Valerie", "Viola", "Marc", "Elias", "Noah", "Liam", "Finn", "Luca", "Felix", "Jonathan",
    "Julian", "Fabian", "Marius", "Robin", "Simon", "Tobias", "Aaron", "Albert", "Arne", "Carsten", "Clemens",
    "Jonas", "Emil", "Florian", "Frederik", "Gunnar", "Hauke", "Helge", "Jakob", "Joachim", "Jochen", "Josef",
    "Julius", "Kevin", "Kilian", "Lasse", "Levin", "Malte", "Marco", "Nils", "Rasmus", "Ruben", "Samuel",
    "Severin", "Steffen", "Theo", "Torben", "Valentin", "Willi",
};

// Compared with the whole text in lower case and with single spaces, so entries must be written
// that way. "Company  Name" is ruled out, but a longer text that merely contains the phrase is not
// caught by this list.
constexpr std::string_view kLabelPhrases[] = {
    "rechnungsnummer", "wichtige hinweise", "weitere hinweise", "für",         "tax number",
    "invoice name",    "company name",      "passenger name",   "customer id", "ticket number",
    "aufgelaufene jahreswerte", "aufgelaufene jahreswert", "brutto netto", "jahr", "urlaub",
    "anzahl",          "fennek",            "durovido"};

// Compared with each word after lower-casing and dropping everything but letters and digits, so an
// entry with a capital, hyphen or full stop could not match. "Kunde:" becomes "kunde" and is ruled
// out.
constexpr std::string_view kRoleWords[] = {
    "client",         "clients",        "borrower",      "borrowers",       "contractor",    "customer",
    "sender",         "subject",        "tbd",           "nad",             "versicherungsnehmer",
    "versicherungsnehmerin", "versicherter", "versicherte", "prüfername",    "pruefername",   "anleger",
    "kunde",          "kunden",         "mandant",       "mandanten",       "partei",        "party",
    "partner",        "partnerin",      "trade",         "compression",     "annex",         "shipping",
    "railways",       "hotel",          "agentur",       "absender",        "empfänger",     "empfaenger",
    "zeichner",       "schuldner",      "gläubiger",     "arbeitnehmer",    "arbeitnehmerin", "kreditnehmer",
    "kreditnehmerin", "urlaub",         "anzahl",        "fennek",          "durovido"};

// Compared with each word exactly as it stands in the text: "Ort" matches, while "ORT" and "Ort:"
// do not match here. That is why these entries keep their capitals.
constexpr std::string_view kAddressLabels[] = {
    "Ort",           "Plz",           "Stadt",         "Land",           "Strasse",         "Straße",
    "Rechnungsnummer", "Kundennummer", "Rechnungsdatum", "Bestellnummer", "Auftragsnummer", "Liefernummer",
    "Rechnungsbetrag", "Dienstgebäude", "Ursprüngliche", "Suchkriterien"};

// Compared with each word in lower case without commas and full stops, so "GmbH," and "G.m.b.H."
// both reach the entry "gmbh". Other signs stay in the word and prevent a match.
constexpr std::string_view kCompanyWords[] = {"ag",      "center",   "centre",  "gmbh",    "gmb",
                                              "gesellschaft", "kg", "kunden",  "service", "services",
                                              "betrieb", "haus",     "hotel"};

// A plain linear scan for an exact match. The array size is deduced from the argument, so a list
// can grow without a count being kept in step.
template <size_t N>
bool contains(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

// The views point at string literals, which live as long as the program, so the sets need no
// copies of the names.
struct NameSets {
  std::unordered_set<std::string_view> surnames;
  std::unordered_set<std::string_view> given;
};

// The first call builds the sets, and C++ makes that initialisation thread-safe. They are const
// afterwards, so lookups from several threads need no lock.
const NameSets& name_sets() {
  static const NameSets sets = [] {
    NameSets s;
    s.surnames.insert(std::begin(kSurnames), std::end(kSurnames));
    s.given.insert(std::begin(kGivenNames), std::end(kGivenNames));
    return s;
  }();
  return sets;
}

// Holds when no character falls outside A to Z, the three capital umlauts, space, comma, full stop
// and hyphen. Digits, "ß" and accented letters such as "É" make it false; empty text and bare
// punctuation make it true.
bool all_capitals(std::string_view j) {
  size_t i = 0;
  while (i < j.size()) {
    // Decodes whole characters, because "Ä" takes two bytes in UTF-8 and would not match byte by
    // byte. The call also moves i forward, which is what ends the loop.
    char32_t c = text::next_code_point(j, i);
    bool ok = (c >= 'A' && c <= 'Z') || c == U'Ä' || c == U'Ö' || c == U'Ü' || c == ' ' || c == ',' || c == '.' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_common_surname(std::string_view w) { return name_sets().surnames.contains(w); }
bool is_common_given_name(std::string_view w) { return name_sets().given.contains(w); }

// The vetoes run first and apply whatever the value of c: one role, address or company word is
// enough to refuse the entire text, however many known names stand beside it. The number c matters
// only in the last step, for single words.
bool plausible_person_name(std::string_view t, uint16_t c) {
  // Splitting and joining again reduces each run of white space, line breaks included, to one
  // space, so a phrase broken across two lines still equals its list entry.
  auto words = text::split_white_space(t);
  std::string j;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) j.push_back(' ');
    j.append(words[i]);
  }
  if (contains(kLabelPhrases, text::to_lower(j))) return false;
  for (auto w : words) {
    std::string lower = text::to_lower(w);
    // Built character by character rather than byte by byte, so letters such as "ä" in "gläubiger"
    // survive the filter. A word of punctuation alone leaves an empty string, which equals no
    // entry.
    std::string kept;
    size_t i = 0;
    while (i < lower.size()) {
      char32_t cp = text::next_code_point(lower, i);
      if (is_alphanumeric(cp)) text::append_utf8(kept, cp);
    }
    if (contains(kRoleWords, kept)) return false;
  }
  for (auto w : words)
    if (contains(kAddressLabels, w)) return false;
  for (auto w : words) {
    std::string s;
    // Going through bytes is enough here: every byte of a multi-byte UTF-8 character is 0x80 or
    // higher, so none can be mistaken for a comma or full stop.
    for (char ch : w)
      if (ch != ',' && ch != '.') s.push_back(ch);
    if (contains(kCompanyWords, text::to_lower(s))) return false;
  }
  auto known = [](std::string_view w) { return is_common_surname(w) || is_common_given_name(w); };
  if (all_capitals(j)) {
    // One known word is enough to continue. Empty or blank input also ends here: its joined text
    // counts as all capitals, and none_of is true for an empty range.
    if (std::none_of(words.begin(), words.end(), known)) return false;
  }
  // A single word needs a list entry up to 79 and passes without one from 80: "Sonnenblume" is
  // refused at 79 and accepted at 80, while "Schmidt" passes at both. Punctuation is not removed
  // for this lookup, so "Schmidt," counts as unknown. Texts of two or more words pass here at any
  // value.
  if (c <= 79 && words.size() == 1) return known(j);
  return true;
}

// Keeps ASCII digits in their order and drops the rest, so "12 345/678" becomes "12345678". Digits
// of other scripts are dropped too.
std::string digits_only(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

// Checks form only: eleven digits, no leading zero, limited repetition, and a last digit that fits
// the ten before it under the ISO 7064 MOD 11,10 scheme. Separators and letters are ignored, so
// the spacing of the input does not matter. For 1234567890 the loop ends with product 8, the check
// digit is 11 - 8 = 3, and 12345678903 is accepted.
bool valid_tax_id(std::string_view s) {
  std::string d = digits_only(s);
  // The length must be settled first, because the code below reads d[0] to d[10] without further
  // checks.
  if (d.size() != 11 || d[0] == '0') return false;
  std::array<int, 10> counts{};
  // A digit may occur three times among the first ten, and its fourth occurrence refuses the
  // number. The check digit itself is not counted.
  for (size_t i = 0; i < 10; ++i)
    if (++counts[static_cast<size_t>(d[i] - '0')] > 3) return false;
  int product = 10;
  for (size_t i = 0; i < 10; ++i) {
    int sum = (d[i] - '0' + product) % 10;
    // Replacing 0 by 10 keeps the product between 1 and 10, because twice a number from 1 to 10 is
    // never divisible by 11. With a 0 let through, the product would stay 0 for that step and the
    // final subtraction could give 11. In the example above this happens at the digit 7: 7 + 3 =
    // 10, so sum is 10 and product becomes 20 % 11 = 9.
    if (sum == 0) sum = 10;
    product = (2 * sum) % 11;
  }
  int check = 11 - product;
  // A final product of 1 gives 10, which does not fit in one digit, so it is written as 0.
  if (check == 10) check = 0;
  return check == d[10] - '0';
}

}  // namespace tw::detect
