// The pdf command family end to end through the headless tool (parse_pdf,
// render_thumbnail, save_parse, load_parse), and the OCR settings lookup.
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "../../fixtures/hostile/hostile_pdfs.hpp"
#include "../../fixtures/parse/text_pdf.hpp"
#include "unit/db/store_fixture.hpp"
#include "commands/app_context.hpp"
#include "db/ocr_settings.hpp"
#include "parse/parse_result.hpp"
#include "parse/thumbnail.hpp"
#include "pdfengine_bridge/document_limits.hpp"

namespace tw::test {
namespace {

// A reply holds its result under "ok" or its failure under "error". A failed command gives an
// object with code and message there, while unusable arguments give a plain string.
Json reply_of(Library& lib, const std::string& cmd, const Json& args) { return lib.call(cmd, args); }

TEST(PdfCommands, ParsePdfAnswersTheResultOrTheFileError) {
  Library lib;
  TempDir files;
  auto pdf = files / "brief.pdf";
  write_file(pdf, fixture::hallo_berlin_pdf());

  // A null password counts as none, just like the calls below that leave the key out.
  Json ok = reply_of(lib, "parse_pdf", {{"path", pdf.string()}, {"password", nullptr}});
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  EXPECT_EQ(ok["ok"]["pages"][0]["text"], "Hallo Max Muster \nBerlin ");
  EXPECT_EQ(ok["ok"]["pageCount"], 1);
  // The page has a text layer, but one this short is still flagged as sparse, so even a clean
  // parse carries an entry here.
  EXPECT_EQ(ok["ok"]["lowConfidenceOcr"], Json::parse(R"([{"page":1,"reason":"sparseTextLayer"}])"));

  Json missing = reply_of(lib, "parse_pdf", {{"path", (files / "weg.pdf").string()}});
  EXPECT_EQ(missing["error"]["code"], "file_not_found");
  EXPECT_EQ(missing["error"]["message"],
            "Die Datei wurde nicht gefunden. Sie wurde möglicherweise verschoben oder gelöscht.");

  Json no_path = reply_of(lib, "parse_pdf", Json::object());
  EXPECT_TRUE(no_path["error"].is_string());
  // rfind with start 0 can match only at the very beginning, so this is a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(no_path["error"].get<std::string>().rfind("invalid args `path` for command `parse_pdf`: ", 0), 0u);

  write_file(files / "kaputt.pdf", "%PDF-1.4 nothing else");
  Json broken = reply_of(lib, "parse_pdf", {{"path", (files / "kaputt.pdf").string()}});
  // Only the presence of an error is fixed here, not its code or wording.
  ASSERT_TRUE(broken.contains("error")) << broken.dump();

  // A device would fill the memory, a FIFO without a writer never answer.
  ASSERT_EQ(::mkfifo((files / "fifo.pdf").c_str(), 0600), 0);
  // Both commands read files, so each must refuse both paths before reading. If the check were
  // lost, this loop would hang or run out of memory instead of failing with a message.
  for (const char* cmd : {"parse_pdf", "render_thumbnail"})
    for (const std::string& path : {std::string("/dev/zero"), (files / "fifo.pdf").string()}) {
      Json refused = reply_of(lib, cmd, {{"path", path}});
      EXPECT_EQ(refused["error"]["message"],
                "Datei lesen: keine gewöhnliche Datei (Ordner, Gerät, FIFO oder Socket) — nicht gelesen")
          << cmd << " " << path;
    }
}

// Given its library document, the parse caches the very text it answers, so the page
// never has to send a long document's result back; without an account, for a foreign or
// unknown document, or after a failed parse nothing is cached and the answer is the same.
TEST(PdfCommands, ParsePdfCachesItsAnswerForTheGivenDocument) {
  Library lib;
  TempDir files;
  auto pdf = files / "brief.pdf";
  write_file(pdf, fixture::hallo_berlin_pdf());
  const Json args = {{"path", pdf.string()}, {"documentId", "d1"}};

  // No account is set yet, so the parse answers normally and leaves the cache empty.
  EXPECT_TRUE(reply_of(lib, "parse_pdf", args).contains("ok"));
  EXPECT_EQ(lib.sql("SELECT count(*) FROM parse_cache"), "0");

  lib.call("set_current_user", {{"userId", "u1"}});
  lib.start({doc_input("d1")});
  Json ok = reply_of(lib, "parse_pdf", args);
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  // Comparing with load_parse shows that the stored text holds the same result as the answer, not
  // just that a row exists.
  EXPECT_EQ(lib.call("load_parse", {{"documentId", "d1"}})["ok"], ok["ok"]);

  // The row goes in by SQL because it must belong to u2 while u1 is the current account.
  lib.sql(
      "INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id) "
      "VALUES ('fremd', '/f', 'f', 1, 1, 'u2')");
  for (const char* id : {"fremd", "unbekannt"}) {
    Json other = reply_of(lib, "parse_pdf", {{"path", pdf.string()}, {"documentId", id}});
    EXPECT_EQ(other["ok"], ok["ok"]) << id;
  }
  // The joined ids must be exactly "d1", which rules out rows for the other two documents as well
  // as a missing one.
  EXPECT_EQ(lib.sql("SELECT group_concat(document_id) FROM parse_cache"), "d1");

  // Detection reads the cached result by the document's id exactly as if it had been sent;
  // with nothing cached it answers null and the page sends the result itself.
  fixture::PageSpec iban;
  // The new page overwrites the same file, so the next parse has to replace the result already
  // cached for d1.
  iban.lines = {{72, 770, 12, "IBAN DE89 3704 0044 0532 0130 00"}};
  write_file(pdf, fixture::make_pdf({iban}));
  Json parsed = reply_of(lib, "parse_pdf", args)["ok"];
  // Both detect calls get the same options, so the only difference between them is where the parse
  // result comes from.
  const Json opts = {{"regexOnly", true}};
  Json by_id = lib.call("detect", {{"documentId", "d1"}, {"options", opts}});
  ASSERT_TRUE(by_id.contains("ok")) << by_id.dump();
  // Finding the IBAN proves that detection used the new result and not the older one. It also
  // keeps the comparison below from passing on two empty lists.
  EXPECT_NE(by_id["ok"]["suggestions"].dump().find("DE89"), std::string::npos) << by_id.dump();
  // Suggestion ids are drawn anew for every run.
  auto without_ids = [](Json r) {
    // The lambda takes its reply by value, so erasing the ids leaves by_id unchanged.
    for (Json& s : r["ok"]["suggestions"]) s.erase("id");
    return r;
  };
  EXPECT_EQ(without_ids(by_id), without_ids(lib.call("detect", {{"parsed", parsed}, {"options", opts}})));
  for (const char* id : {"fremd", "unbekannt"})
    EXPECT_EQ(lib.call("detect", {{"documentId", id}, {"options", opts}})["ok"], nullptr) << id;
  write_file(files / "kaputt.pdf", "%PDF-1.4 nothing else");
  // The cache is emptied first, so the final count of 0 can only mean that the failed parse stored
  // nothing, although d1 is a document of the current account.
  lib.sql("DELETE FROM parse_cache");
  EXPECT_TRUE(
      reply_of(lib, "parse_pdf", {{"path", (files / "kaputt.pdf").string()}, {"documentId", "d1"}}).contains("error"));
  EXPECT_EQ(lib.sql("SELECT count(*) FROM parse_cache"), "0");
}

// Width and height of a PNG inside a data URL.
std::pair<uint32_t, uint32_t> png_size(const std::string& url) {
  // The checks in this function are EXPECTs because an ASSERT returns without a value and does not
  // compile in a function that returns one. A failed check therefore does not stop the decoding.
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  std::string b64 = url.substr(prefix.size());
  // Base64 turns four characters into at most three bytes, so a buffer as long as the input is
  // large enough; len then gives the real size for the resize.
  std::string bin(b64.size(), '\0');
  size_t len = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), b64.data(), b64.size(), nullptr,
                              &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bin.resize(len);
  EXPECT_EQ(bin.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // PNG stores its numbers with the highest byte first. Each char goes through uint8_t before
  // widening, since a signed char of 0x80 or more would otherwise smear its sign over the upper
  // bits. Bytes 00 00 00 C8 give 200.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(bin[at])) << 24) | (uint32_t(uint8_t(bin[at + 1])) << 16) |
           (uint32_t(uint8_t(bin[at + 2])) << 8) | uint32_t(uint8_t(bin[at + 3]));
  };
  // A PNG starts with an 8-byte signature, then the IHDR chunk with 4 bytes of length and 4 of
  // type. Width and height follow at 8 + 8 = 16 and at 20.
  return {be32(16), be32(20)};
}

TEST(PdfCommands, ThumbnailWidthsPasswordsAndTheCap) {
  Library lib;
  TempDir files;
  auto pdf = files / "a4.pdf";
  write_file(pdf, fixture::hallo_berlin_pdf());
  struct Case {
    Json max_width;
    uint32_t width;
  };
  // No width means 200, and small requests are raised to 40, including 0. The height follows the
  // A4 ratio: a width of 200 gives about 200 * 842 / 595 = 283. The tolerances absorb rounding to
  // whole pixels.
  for (const Case& c : std::vector<Case>{{nullptr, 200}, {10, 40}, {0, 40}, {1000, 1000}}) {
    Json r = reply_of(lib, "render_thumbnail", {{"path", pdf.string()}, {"maxWidth", c.max_width}});
    ASSERT_TRUE(r["ok"].is_string()) << r.dump();
    auto [w, h] = png_size(r["ok"]);
    EXPECT_NEAR(w, c.width, 1) << c.max_width;
    EXPECT_NEAR(h, c.width * 842.0 / 595.0, 2) << c.max_width;
  }
  // A huge width is rendered at the cap instead of allocating gigabytes; the portrait
  // page's height reaches its own cap first.
  EXPECT_EQ(thumbnail_target_width(4'000'000'000u), kThumbnailMaxWidth);
  EXPECT_EQ(thumbnail_target_width(kThumbnailMaxWidth + 1), kThumbnailMaxWidth);
  // 4000000000 still fits in 32 unsigned bits, so the request is cut down by the cap and not by a
  // failed conversion.
  Json huge = reply_of(lib, "render_thumbnail", {{"path", pdf.string()}, {"maxWidth", 4000000000u}});
  ASSERT_TRUE(huge["ok"].is_string()) << huge.dump().substr(0, 200);
  EXPECT_NEAR(png_size(huge["ok"]).second, kThumbnailMaxHeight, 1);
  // With the height held at its cap, the width must shrink in proportion, or the page would come
  // out distorted.
  EXPECT_NEAR(png_size(huge["ok"]).first, kThumbnailMaxHeight * 595.0 / 842.0, 2);

  int status = 0;
  auto locked = files / "locked.pdf";
  // The external qpdf tool writes an encrypted copy with the same user and owner password. The
  // status is asserted so that a failing tool is not mistaken for a failing thumbnail.
  run_command("qpdf --encrypt geheim geheim 256 -- " + pdf.string() + " " + locked.string(), &status);
  ASSERT_EQ(status, 0);
  Json wrong = reply_of(lib, "render_thumbnail", {{"path", locked.string()}, {"password", "falsch"}});
  EXPECT_EQ(wrong["error"]["code"], "wrong_password");
  EXPECT_EQ(wrong["error"]["message"], "Das Passwort ist falsch. Bitte erneut versuchen.");
  // Leaving the password out has its own code, apart from a wrong one, so a caller can tell a
  // first prompt from a retry.
  Json none = reply_of(lib, "render_thumbnail", {{"path", locked.string()}});
  EXPECT_EQ(none["error"]["code"], "password_protected");
  Json right = reply_of(lib, "parse_pdf", {{"path", locked.string()}, {"password", "geheim"}});
  EXPECT_EQ(right["ok"]["pages"][0]["text"], "Hallo Max Muster \nBerlin ");
  Json missing = reply_of(lib, "render_thumbnail", {{"path", (files / "weg.pdf").string()}});
  EXPECT_EQ(missing["error"]["code"], "file_not_found");
}

// Pages that are absurdly tall, absurdly large or endlessly drawn give a thumbnail within
// both bounds, or a German error at the document time limit.
TEST(PdfCommands, ThumbnailsOfHostilePagesStayBounded) {
  Library lib;
  TempDir files;
  for (const char* name : {"tall_thin.pdf", "mediabox_1e20.pdf"}) {
    SCOPED_TRACE(name);
    Json r = reply_of(lib, "render_thumbnail", {{"path", (source_dir() / "tests/fixtures/hostile" / name).string()}});
    ASSERT_TRUE(r["ok"].is_string()) << r.dump().substr(0, 300);
    auto [w, h] = png_size(r["ok"]);
    // Shrinking a very narrow page to the height cap could round its width down to nothing, so at
    // least one pixel must remain.
    EXPECT_GE(w, 1u);
    EXPECT_LE(w, kThumbnailMaxWidth);
    EXPECT_EQ(h, kThumbnailMaxHeight);
  }
  // The smaller scale wins. Fitting a width of 1 to the default 200 would mean a factor of 200,
  // but the height of 14400 allows only the cap divided by 14400. For 595 by 842 the width
  // decides, at about 0.336. A page without size offers no ratio and gets the fixed 0.3.
  EXPECT_FLOAT_EQ(thumbnail_scale(1, 14400, std::nullopt), kThumbnailMaxHeight / 14400.0f);
  EXPECT_FLOAT_EQ(thumbnail_scale(595, 842, std::nullopt), 200 / 595.0f);
  EXPECT_FLOAT_EQ(thumbnail_scale(0, 0, std::nullopt), 0.3f);

  // The limits are shared state, so they are saved here and put back before the first ASSERT,
  // which could leave the test early and pass the short limits on to later tests.
  const pdf::DocumentLimits saved = pdf::document_limits();
  pdf::set_document_limits({std::chrono::milliseconds(500), std::chrono::milliseconds(500), saved.memory_bytes});
  auto slow = render_thumbnail_data_url(fixture::form_fan_out_pdf(), std::nullopt, std::nullopt);
  pdf::set_document_limits(saved);
  ASSERT_FALSE(slow.has_value());
  // The limit of 500 milliseconds is shown as 1 second, not 0.
  EXPECT_EQ(slow.error().message(),
            "Zeitlimit überschritten: Die Verarbeitung dieses PDFs dauerte länger als 1 Sekunden und wurde "
            "abgebrochen. Es wurde nichts gespeichert.");
  // Under the document limits a thumbnail still stops at its own ceiling.
  auto endless = render_thumbnail_data_url(fixture::form_fan_out_pdf(), std::nullopt, std::nullopt);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message(),
            "Zeitlimit überschritten: Die Verarbeitung dieses PDFs dauerte länger als 10 Sekunden und wurde "
            "abgebrochen. Es wurde nichts gespeichert.");
}

// Builds a one-page result with the real writer, so the string can be compared byte for byte with
// what the cache stores.
std::string parse_json_for(const std::string& text) {
  ParseResult r;
  ParsedPage p;
  p.page_number = 1;
  p.width = 595;
  p.height = 842;
  p.text = text;
  r.pages.push_back(p);
  r.page_count = 1;
  return parse_result_json(r);
}

TEST(PdfCommands, ParseCacheRoundTripOwnershipAndLimit) {
  Library lib;
  Json parsed = Json::parse(parse_json_for("erste "));
  // Without an account nothing is stored and nothing is found.
  auto out = lib.start(
      {line("save_parse", {{"documentId", "d1"}, {"parse", parsed}}), line("load_parse", {{"documentId", "d1"}})});
  EXPECT_EQ(out[0]["ok"], nullptr);
  EXPECT_EQ(out[1]["ok"], nullptr);

  lib.call("set_current_user", {{"userId", "u1"}});
  Json second = Json::parse(parse_json_for("zweite "));
  // The replies come in the order of the lines, so out[0] belongs to the document and out[3] to
  // the first load, after both saves.
  out = lib.start({doc_input("d1"), line("save_parse", {{"documentId", "d1"}, {"parse", parsed}}),
                   line("save_parse", {{"documentId", "d1"}, {"parse", second}}),
                   line("load_parse", {{"documentId", "d1"}}), line("load_parse", {{"documentId", "nope"}}),
                   line("save_parse", {{"documentId", "nope"}, {"parse", parsed}}),
                   line("save_parse", {{"documentId", "d1"}, {"parse", {{"pages", Json::array()}}}})});
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[1]["ok"], nullptr);
  EXPECT_EQ(out[3]["ok"], second);
  // Comparing the dumped text as well shows that key order and number format survive the cache;
  // comparing JSON values would not prove the format.
  EXPECT_EQ(out[3]["ok"].dump(), parse_json_for("zweite "));
  EXPECT_EQ(out[4]["ok"], nullptr);
  // Saving for an unknown document answers null like a successful save; only the row count below
  // shows that nothing was stored.
  EXPECT_EQ(out[5]["ok"], nullptr);
  EXPECT_EQ(out[6]["error"], "invalid args `parse` for command `save_parse`: missing field `pageCount`");
  // The query yields the number of rows, a colon, and 1 if the stored text is equal. "1:1" means
  // that the second save replaced the first and the refused ones left no trace.
  EXPECT_EQ(lib.sql("SELECT count(*) || ':' || (parse_json = '" + parse_json_for("zweite ") + "') FROM parse_cache"),
            "1:1");

  // Another account's document stays invisible.
  lib.sql(
      "INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id) "
      "VALUES ('fremd', '/f', 'f', 1, 1, 'u2');"
      "INSERT INTO parse_cache VALUES ('fremd', '{}', 5)");
  // The stored {} is not a readable parse result, so null instead of a reader error shows that the
  // text was never taken up for this account.
  EXPECT_EQ(lib.call("load_parse", {{"documentId", "fremd"}})["ok"], nullptr);
  EXPECT_EQ(lib.call("save_parse", {{"documentId", "fremd"}, {"parse", parsed}})["ok"], nullptr);
  EXPECT_EQ(lib.sql("SELECT parse_json FROM parse_cache WHERE document_id = 'fremd'"), "{}");

  // A stored text that no longer reads is reported with the reader's message.
  lib.sql("UPDATE parse_cache SET parse_json = '{\"pages\":[]}' WHERE document_id = 'd1'");
  // Column 12 is the closing brace of {"pages":[]}, where the missing field is noticed.
  EXPECT_EQ(
      lib.call("load_parse", {{"documentId", "d1"}})["error"],
      Json::parse(
          R"({"code":"unknown","message":"parse deserialisieren: missing field `pageCount` at line 1 column 12"})"));

  // 199 older rows plus 'fremd' (oldest, other account) and d1: the next store evicts
  // exactly the oldest row.
  std::string sql = "BEGIN;";
  // The rows get the times 100 to 298, all later than 5 for 'fremd' and 10 for d1. A single
  // transaction around the inserts spares a commit for each statement.
  for (int i = 0; i < 199; ++i) {
    std::string id = "old" + std::to_string(i);
    sql += "INSERT INTO documents (id, original_path, name, created_at, updated_at, user_id) VALUES ('" + id +
           "', '/o', 'o', 1, 1, 'u1'); INSERT INTO parse_cache VALUES ('" + id + "', '{}', " + std::to_string(100 + i) +
           ");";
  }
  sql += "COMMIT;";
  lib.sql(sql);
  lib.sql("UPDATE parse_cache SET created_at = 10 WHERE document_id = 'd1'");
  EXPECT_EQ(lib.sql("SELECT count(*) FROM parse_cache"), "201");
  // This store makes 202 rows, and trimming to 200 removes the two oldest, 'fremd' and d1. The
  // limit therefore spans accounts, and old0 at time 100 is the oldest survivor.
  lib.start({doc_input("neu"), line("save_parse", {{"documentId", "neu"}, {"parse", parsed}})});
  EXPECT_EQ(lib.sql("SELECT count(*) FROM parse_cache"), "200");
  EXPECT_EQ(lib.sql("SELECT count(*) FROM parse_cache WHERE document_id IN ('fremd', 'd1')"), "0");
  EXPECT_EQ(lib.sql("SELECT count(*) FROM parse_cache WHERE document_id IN ('neu', 'old0')"), "2");
}

TEST(OcrSettings, StoredValuesEnvironmentAndDefaults) {
  auto conn = db::Connection::open(":memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)"));
  SharedDb shared(std::move(*conn));
  // The lock lives only inside the lambda, so it is free again before the settings are loaded. The
  // lambda returns nothing, which ASSERT_TRUE needs.
  auto set = [&](const char* key, const char* value) {
    auto lock = shared.lock();
    auto st = (*lock)->prepare("INSERT OR REPLACE INTO settings VALUES (?, ?)");
    st->bind(1, key).bind(2, value);
    ASSERT_TRUE(st->run());
  };
  // Variables set in the developer's shell would change the defaults checked next.
  unsetenv("VX_OCR_ENGINE");
  unsetenv("VX_OCR_DPI");
  EXPECT_EQ(load_ocr_settings(nullptr).engine, "auto");
  EXPECT_EQ(load_ocr_settings(nullptr).dpi, 300.0f);

  struct DpiCase {
    const char* stored;
    const char* env;
    float dpi;
  };
  // A stored value wins if it is a plain number from 72 to 600, both ends included; otherwise the
  // environment is tried under the same rule, then 300 applies. So 1000 with 200 in the
  // environment gives 200. Surrounding spaces, hex, nan and inf are refused, while an exponent is
  // fine: 2.5e2 is 250.
  for (const DpiCase& c : std::vector<DpiCase>{{"150", nullptr, 150},
                                               {"72", nullptr, 72},
                                               {"600", nullptr, 600},
                                               {"50", nullptr, 300},
                                               {"1000", "200", 200},
                                               {" 150", nullptr, 300},
                                               {"150 ", nullptr, 300},
                                               {"abc", "80.5", 80.5f},
                                               {"nan", "inf", 300},
                                               {"0x100", nullptr, 300},
                                               {"2.5e2", nullptr, 250}}) {
    set("ocr_dpi", c.stored);
    // Cases without a variable must remove it, or the value of an earlier case would leak into
    // them.
    if (c.env)
      setenv("VX_OCR_DPI", c.env, 1);
    else
      unsetenv("VX_OCR_DPI");
    EXPECT_EQ(load_ocr_settings(&shared).dpi, c.dpi) << c.stored;
  }
  unsetenv("VX_OCR_DPI");

  set("ocr_engine", "");
  setenv("VX_OCR_ENGINE", "", 1);
  EXPECT_EQ(load_ocr_settings(&shared).engine, "");
  setenv("VX_OCR_ENGINE", "paddle", 1);
  EXPECT_EQ(load_ocr_settings(&shared).engine, "paddle");
  set("ocr_engine", "Tesseract ");
  // The stored engine outranks the variable, still set to "paddle", and comes back as written,
  // with its capital letter and trailing space.
  EXPECT_EQ(load_ocr_settings(&shared).engine, "Tesseract ");
  unsetenv("VX_OCR_ENGINE");
  // A poisoned lock counts as no settings.
  shared.mark_poisoned();
  // The stored "Tesseract " is out of reach now and the variable was removed just before, so only
  // the default remains.
  EXPECT_EQ(load_ocr_settings(&shared).engine, "auto");
}

}  // namespace
}  // namespace tw::test
