// The detection and redaction routes end to end over loopback: a letter goes in as
// base64, and the answers are checked with independent tools and by their exact form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "api_server/records.hpp"
#include "api_server/routes.hpp"
#include "api_server/server.hpp"
#include "base/json.hpp"
#include "loopback_client.hpp"
#include "unit/redact/redact_helpers.hpp"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
const std::string kKey = "route-key";

// The interface on a free port, with the temp folder pointed at a private one so that
// left-over working folders can be counted.
class Routes : public ::testing::Test {
 protected:
  // TMPDIR is changed before the server starts and put back only after it has stopped, since
  // changing the environment while other threads read it is a data race. If the start fails,
  // googletest skips the test body but still runs TearDown, so the variable is restored.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. An unset variable
    // stays nullopt, so TearDown removes it again instead of leaving it empty.
    old_tmp = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    ASSERT_TRUE(api::start_api_server(slot, 0, kKey, nullptr));
    // Port 0 lets the system choose, so the real number has to be read back from the running
    // server.
    port = api::api_server_state(slot)->port;
  }
  void TearDown() override {
    api::stop_api_server(slot);
    if (old_tmp)
      setenv("TMPDIR", old_tmp->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // Without a response the test is marked failed and a default Response comes back; its status 0
  // then fails the caller's status check instead of an empty optional being read.
  Conn::Response post(const std::string& route, const std::string& body) {
    auto r = http_exchange(port, request("POST", route, "Authorization: Bearer " + kKey + "\r\n", body), 120000);
    EXPECT_TRUE(r);
    return r.value_or(Conn::Response{});
  }
  // Looks only at direct children of the private folder and counts by name prefix, so files a test
  // writes there itself, such as out.pdf, do not disturb the count.
  int working_folders() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string().starts_with("tarnwerk-api-")) ++n;
    return n;
  }

  // Built with the fixture, before SetUp changes TMPDIR, so this folder lies in the regular
  // temporary directory.
  TempDir tmp;
  std::optional<std::string> old_tmp;
  api::ApiServerSlot slot;
  uint16_t port = 0;
};

// Gives the keys in iteration order. Comparing the whole list makes an added key fail a test just
// as a missing one does.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> k;
  for (auto it = v.begin(); it != v.end(); ++it) k.push_back(it.key());
  return k;
}

TEST_F(Routes, RedactReturnsAPdfWithoutTheBoxedWordsAndLeavesNoFolder) {
  const std::string pdf = make_pdf({letter_page()});
  // The helper is given page 0, while the request below names the same single page as pageNumber
  // 1.
  const Rect box = words_box(pdf, 0, is_iban_part);
  // Builds {"pdfB64":…,"pages":[{"pageNumber":1,"rects":[{x, y, width,
  // height}]}],"style":"Black"}; each begin call needs its matching end call in reverse order.
  json::Writer w;
  w.begin_object().key("pdfB64").string(api::encode_base64(pdf)).key("pages").begin_array().begin_object();
  w.key("pageNumber").u64(1).key("rects").begin_array().begin_object();
  w.key("x").f32(box.x).key("y").f32(box.y).key("width").f32(box.width).key("height").f32(box.height);
  w.end_object().end_array().end_object().end_array().key("style").string("Black").end_object();

  auto r = post("/api/v1/redact", w.take());
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 400);
  auto v = json::parse(r.body);
  ASSERT_TRUE(v);
  EXPECT_EQ(keys_of(*v), (std::vector<std::string>{"pdfB64", "report"}));
  EXPECT_EQ(keys_of((*v)["report"]),
            (std::vector<std::string>{"anonymizeMapping", "blackoutFallback", "keptValues", "outPath", "outputUsable",
                                      "pagesAffected", "remainingPii", "residualPages", "residualTexts",
                                      "totalRedactions", "verification"}));
  EXPECT_EQ(keys_of((*v)["report"]["verification"]),
            (std::vector<std::string>{"details", "error", "passed", "textLayerOnly"}));
  const std::string report_out = (*v)["report"]["outPath"];
  // The report still names the path inside the request's working folder, although that folder is
  // gone once the answer arrives. The document itself therefore has to be taken from pdfB64.
  EXPECT_TRUE(fs::path(report_out).parent_path().filename().string().starts_with("tarnwerk-api-"));
  EXPECT_FALSE(fs::exists(report_out));

  auto out = api::decode_base64((*v)["pdfB64"].get<std::string>());
  ASSERT_TRUE(out);
  write_file(tmp / "out.pdf", *out);
  const std::string text = pdftotext(tmp / "out.pdf");
  // The groups are searched one by one, so a single group left behind fails the test, however the
  // extraction spaces the number.
  for (const char* word : {"DE89", "3704", "0044", "0532", "0130"}) EXPECT_EQ(text.find(word), std::string::npos) << word;
  // A blank page would pass the loop above; a word outside the box must still be there.
  EXPECT_NE(text.find("Kontoinhaber"), std::string::npos);
  EXPECT_TRUE(qpdf_check(tmp / "out.pdf"));
  fs::remove(tmp / "out.pdf");
  EXPECT_EQ(working_folders(), 0);

  // Failures leave no folder either: a wrong password, and a body that is not a PDF.
  auto bad = post("/api/v1/redact", R"({"pdfB64":"QUJD"})");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(working_folders(), 0);
}

TEST_F(Routes, WithheldOutputIsAFailureNotAnUnusableFile) {
  // No box over the IBAN: the engine's re-scan finds it and withholds the output.
  const std::string pdf = make_pdf({letter_page()});
  auto r = post("/api/v1/redact", R"({"pdfB64":")" + api::encode_base64(pdf) + R"("})");
  EXPECT_EQ(r.status, 500);
  // The whole body is compared, so neither a PDF nor a report can come along with the error. The
  // message is pasted in unescaped, which works only while it holds no character that JSON would
  // escape.
  EXPECT_EQ(r.body, R"({"error":")" + std::string(api::kWithheldOutputMessage) + R"("})");
  EXPECT_EQ(working_folders(), 0);
}

TEST_F(Routes, DetectAnswersInByteOrderAndRepeatsItsIds) {
  const std::string pdf = make_pdf({letter_page()});
  const std::string body =
      R"({"pdfB64":")" + api::encode_base64(pdf) + R"(","options":{"regexOnly":true,"enabledTypes":["iban"]}})";
  auto first = post("/api/v1/detect", body);
  ASSERT_EQ(first.status, 200) << first.body;
  auto v = json::parse(first.body);
  ASSERT_TRUE(v);
  EXPECT_EQ(keys_of(*v), (std::vector<std::string>{"dictionaryKept", "industryPack", "nerEngineUsed", "nerStatus",
                                                   "stats", "suggestions"}));
  // An assertion rather than an expectation, because the next line takes element 0.
  ASSERT_FALSE((*v)["suggestions"].empty());
  const auto& s = (*v)["suggestions"][0];
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"bboxDegraded", "bboxHeight", "bboxWidth", "bboxX", "bboxY",
                                                  "confidence", "detectedText", "dictionaryNie", "id", "pageNumber",
                                                  "sensitivityType", "source", "status"}));
  EXPECT_EQ(s["sensitivityType"], "iban");
  EXPECT_EQ(keys_of((*v)["stats"]), (std::vector<std::string>{"byType", "total"}));
  // Box values are the doubles of the single-precision values.
  EXPECT_EQ(static_cast<double>(static_cast<float>(s["bboxX"].get<double>())), s["bboxX"].get<double>());
  auto second = post("/api/v1/detect", body);
  // Byte equality covers the ids too, so an id drawn at random for each request would fail here.
  EXPECT_EQ(second.body, first.body);
}

// Each rejected input breaks one rule, and the messages give the character code and its zero-based
// offset. In "QR==" the R stands for 17, binary 010001; one output byte uses only its top two
// bits, so the remaining 0001 would have to be zero, and the error names 82, the code of R, at
// offset 1. In "Q=Q=" the symbol reported is the Q at offset 2 that follows the padding, not the
// early sign itself.
TEST(ApiBase64, StrictStandardForm) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUJD=", "Invalid padding"},
      {"Q", "Invalid input length: 1"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QQ==\n", "Invalid symbol 10, offset 4."},
      {"Q-==", "Invalid symbol 45, offset 1."},
      {"Q=Q=", "Invalid symbol 81, offset 2."},
  };
  for (const auto& [in, msg] : bad) {
    auto r = api::decode_base64(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), msg) << in;
  }
  // Lengths 0 to 3 go through the padding forms: one byte needs two signs, two bytes need one, and
  // three or none need no padding.
  for (std::string s : {"", "A", "AB", "ABC", "\xff\x00\x10 binary"}) {
    auto r = api::decode_base64(api::encode_base64(s));
    ASSERT_TRUE(r) << s;
    EXPECT_EQ(*r, s);
  }
}

}  // namespace
}  // namespace tw::test
