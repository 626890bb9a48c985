// The assistant commands through the headless tool: both residual-data checks run
// before the empty slot is reported.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/parse/text_pdf.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

using Json = nlohmann::ordered_json;

TEST(Assistant, ChecksComeBeforeTheEmptySlot) {
  TempDir dir;
  auto clean = dir / "sauber.pdf";
  auto dirty = dir / "rest.pdf";
  // The clean page holds only a token, while the other one still carries an e-mail address and an
  // IBAN for the checks to find.
  write_file(clean, fixture::make_pdf({{595, 842, {{72, 700, 12, "Der Vertrag wurde [NAME_1] zugestellt."}}, ""}}));
  write_file(dirty, fixture::make_pdf({{595,
                                        842,
                                        {{72, 700, 12, "Kontakt: max.mueller@example.de"},
                                         {72, 680, 12, "IBAN DE89 3704 0044 0532 0130 00"}},
                                        ""}}));
  auto line = [](const std::string& cmd, Json args) { return Json{{"cmd", cmd}, {"args", args}}.dump(); };
  // All seven commands go through one run, and the expectations below refer to them by position.
  auto lines = run_invoke(dir / "data", {
                                            line("llm_status", Json::object()),
                                            line("set_llm_enabled", {{"enabled", true}}),
                                            line("set_llm_enabled", {{"enabled", false}, {"modelPath", "/x"}}),
                                            line("llm_summarize", {{"outPath", clean.string()}}),
                                            line("llm_qa", {{"outPath", clean.string()}, {"question", "Wer?"}}),
                                            line("llm_draft", {{"outPath", dirty.string()}, {"intent", "Absage"}}),
                                            line("llm_summarize", {{"outPath", (dir / "fehlt.pdf").string()}}),
                                        });
  std::vector<Json> out;
  for (const auto& l : lines) {
    auto j = Json::parse(l);
    // Lines without "cmd" are skipped so that out[i] belongs to command i; the count is checked
    // before any indexing.
    if (j.contains("cmd")) out.push_back(j);
  }
  ASSERT_EQ(out.size(), 7u);
  auto msg = [](const Json& j) { return j["error"]["message"].get<std::string>(); };
  // With no model loaded the status is a normal answer of false, not an error.
  EXPECT_EQ(out[0]["ok"], false);
  EXPECT_EQ(msg(out[1]), "Das LLM-Feature ist in diesem Build nicht aktiviert.");
  // Switching off succeeds with an empty result even though switching on is refused, and the extra
  // modelPath does not hinder it.
  EXPECT_TRUE(out[2]["ok"].is_null());
  // Clean files get past the checks, so the missing model is what stops them.
  EXPECT_EQ(msg(out[3]), "Assistent nicht geladen.");
  EXPECT_EQ(msg(out[4]), "Assistent nicht geladen.");
  // The same missing model applies here, yet the leftover data is reported instead, which shows
  // that the checks run first. The number of hits between the two parts is left open.
  EXPECT_TRUE(msg(out[5]).starts_with("Ausgabe trägt noch ")) << out[5].dump();
  EXPECT_TRUE(msg(out[5]).ends_with(" Rest-PII-Treffer — Assistent verweigert (§203).")) << out[5].dump();
  // A file that cannot be read is also reported ahead of the missing model.
  EXPECT_TRUE(msg(out[6]).starts_with("Ausgabedatei lesen: ")) << out[6].dump();
}

}  // namespace
}  // namespace tw::test
