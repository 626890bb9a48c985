// Substitute fonts from the machine's font service, checked with a fake service that
// records the questions and answers with installed DejaVu files.
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "pdfengine/context.hpp"
#include "pdfengine/font.hpp"
#include "pdfengine/system_fonts.hpp"

namespace tw::pdf {
namespace {

// Doubles as the probe for an installed DejaVu: the tests that need a real face read this file
// first and skip when it comes back empty.
const char* kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FakeFonts : public FontService {
 public:
  // Holds one entry per question in call order, "ps:name" or "family:name:weight", with ":i" added
  // for italic. Tests compare the whole vector, so an extra, missing or swapped question fails;
  // clear it between lookups.
  std::vector<std::string> asked;
  std::string postscript_hit;  // answers this PostScript name
  std::string family_hit;      // answers this family (with the regular face)
  std::optional<SystemFace> by_postscript_name(std::string_view name) override {
    asked.push_back("ps:" + std::string(name));
    if (name == postscript_hit) return regular();
    return std::nullopt;
  }
  std::optional<SystemFace> best_in_family(std::string_view family, int weight, bool italic) override {
    asked.push_back("family:" + std::string(family) + ":" + std::to_string(weight) + (italic ? ":i" : ""));
    if (family == family_hit) return regular();
    return std::nullopt;
  }
  static std::optional<SystemFace> regular() { return SystemFace{test::read_file(kRegular), 0}; }
};

// The font service is shared by the whole program, so it is swapped only for the life of this
// object. The destructor passes null, which brings back the real service, even when an ASSERT
// leaves the test early.
struct Installed {
  std::shared_ptr<FakeFonts> fake = std::make_shared<FakeFonts>();
  Installed() { set_font_service(fake); }
  ~Installed() { set_font_service(nullptr); }
};

// Takes over the lookup's result, so a font passed in must not be used afterwards. Null is valid
// input and means that no font was found.
bool found(fz_font* f) {
  Font owned(f);  // released here
  return owned.raw() != nullptr;
}

// Each suffix gets one turn, in a fixed order. "ArialPSMT" loses MT and then PS, but "ArialMTPS"
// loses only PS, because the turn of MT has already passed.
TEST(SystemFonts, NameSuffixesAreRemovedInOrder) {
  EXPECT_EQ(strip_font_suffixes("ArialMT"), "Arial");
  EXPECT_EQ(strip_font_suffixes("ArialPSMT"), "Arial");
  EXPECT_EQ(strip_font_suffixes("ArialMTPS"), "ArialMT");
  EXPECT_EQ(strip_font_suffixes("FooIdentityH"), "Foo");
}

TEST(SystemFonts, LookupByPostScriptNameThenFamily) {
  if (test::read_file(kRegular).empty()) GTEST_SKIP() << "DejaVu fonts are not installed";
  Installed svc;
  fz_context* ctx = current_context();
  svc.fake->family_hit = "Arial";
  // The full name is tried as a PostScript name first; only after that miss is the suffix removed
  // and the family asked for at weight 400.
  EXPECT_TRUE(found(find_system_font(ctx, "ArialMT", false, false, false)));
  EXPECT_EQ(svc.fake->asked, (std::vector<std::string>{"ps:ArialMT", "family:Arial:400"}));

  // A regular face answering a bold request: refused only when exact metrics are needed.
  svc.fake->asked.clear();
  // Bold raises the requested weight to 700. The last argument asks for exact metrics, and the
  // fake's regular face cannot meet that.
  EXPECT_FALSE(found(find_system_font(ctx, "Arial", true, false, true)));
  EXPECT_EQ(svc.fake->asked, (std::vector<std::string>{"ps:Arial", "family:Arial:700"}));
  EXPECT_TRUE(found(find_system_font(ctx, "Arial", true, false, false)));

  svc.fake->postscript_hit = "DejaVuSans";
  svc.fake->asked.clear();
  // A PostScript hit ends the search, so no family question follows, and the upright face is
  // accepted although italic was requested.
  EXPECT_TRUE(found(find_system_font(ctx, "DejaVuSans", false, true, false)));
  EXPECT_EQ(svc.fake->asked, (std::vector<std::string>{"ps:DejaVuSans"}));
}

TEST(SystemFonts, CjkFallbackFamilies) {
  Installed svc;
  fz_context* ctx = current_context();
  // With a null name only the fallback families are asked, each by PostScript name and then at
  // weight 400, until the list is used up.
  EXPECT_FALSE(found(load_system_cjk_font(ctx, nullptr, 1, false)));
  EXPECT_EQ(svc.fake->asked,
            (std::vector<std::string>{"ps:KaiTi", "family:KaiTi:400", "ps:KaiTi_GB2312", "family:KaiTi_GB2312:400"}));
  svc.fake->asked.clear();
  // No families belong to 7, so the lookup must return without putting a single question to the
  // service.
  EXPECT_FALSE(found(load_system_cjk_font(ctx, "", 7, false)));
  EXPECT_TRUE(svc.fake->asked.empty());
  EXPECT_EQ(cjk_families(2, true), (std::vector<std::string>{"MS-Mincho"}));
}

// The real service: fontconfig finds an installed face by family.
TEST(SystemFonts, FontconfigFindsInstalledFamily) {
  if (test::read_file(kRegular).empty()) GTEST_SKIP() << "DejaVu fonts are not installed";
  set_font_service(nullptr);
  EXPECT_TRUE(found(find_system_font(current_context(), "DejaVu Sans", false, false, false)));
  // fontconfig matching by itself offers a nearest font even for an unknown name, so the lookup
  // has to compare the family it got with the one it wanted.
  EXPECT_FALSE(found(find_system_font(current_context(), "NoSuchFamilyAnywhere", false, false, false)));
}

}  // namespace
}  // namespace tw::pdf
