// The command surface: name table, matching, argument errors, error forms, and the
// headless tool end to end.
#include <gtest/gtest.h>

#include <map>

#include "base/error.hpp"
#include "commands/dispatcher.hpp"
#include "support/test_support.hpp"

namespace tw {
namespace {

// The front end's vocabulary with the thread each command runs on; kept here as an
// independent copy so that a change to the dispatcher's table shows up as a failure.
const std::map<std::string, RunsOn> kExpectedCommands = {
    {"api_server_key_status", RunsOn::Window},
    {"api_server_status", RunsOn::Window},
    {"append_audit", RunsOn::Window},
    {"append_debug_log", RunsOn::Window},
    {"build_detect_options", RunsOn::Window},
    {"cancel_job", RunsOn::Window},
    {"cancel_work", RunsOn::Window},
    {"case_alias_confirm", RunsOn::Window},
    {"case_alias_list", RunsOn::Window},
    {"case_alias_remove", RunsOn::Window},
    {"case_pseudonym_entries", RunsOn::Window},
    {"check_for_updates", RunsOn::Task},
    {"clear_current_user", RunsOn::Window},
    {"convert_pdfa", RunsOn::Task},
    {"create_document", RunsOn::Window},
    {"create_folder", RunsOn::Window},
    {"debug_log_path", RunsOn::Window},
    {"delete_custom_regex", RunsOn::Window},
    {"delete_document", RunsOn::Window},
    {"delete_folder", RunsOn::Window},
    {"delete_normalized_import", RunsOn::Window},
    {"delete_secret", RunsOn::Task},
    {"delete_woerterbuch_entry", RunsOn::Window},
    {"demo_pdf_path", RunsOn::Window},
    {"detect", RunsOn::Task},
    {"detect_ghostscript", RunsOn::Task},
    {"detection_profiles", RunsOn::Window},
    {"dev_auto_open", RunsOn::Window},
    {"download_and_install_update", RunsOn::Task},
    {"download_models", RunsOn::Task},
    {"enqueue_job", RunsOn::Window},
    {"expand_import_paths", RunsOn::Window},
    {"get_all_settings", RunsOn::Task},
    {"get_cli_file_arg", RunsOn::Window},
    {"get_document", RunsOn::Window},
    {"get_group_policies", RunsOn::Window},
    {"get_secret", RunsOn::Task},
    {"get_setting", RunsOn::Task},
    {"get_windows_context_menu_status", RunsOn::Task},
    {"hotfolder_status", RunsOn::Window},
    {"ki_export_text", RunsOn::Task},
    {"list_audit", RunsOn::Window},
    {"list_case_mapping", RunsOn::Window},
    {"list_custom_regex", RunsOn::Window},
    {"list_documents", RunsOn::Task},
    {"list_folders", RunsOn::Window},
    {"list_woerterbuch", RunsOn::Window},
    {"llm_draft", RunsOn::Task},
    {"llm_qa", RunsOn::Task},
    {"llm_status", RunsOn::Window},
    {"llm_summarize", RunsOn::Task},
    {"load_parse", RunsOn::Task},
    {"load_suggestions", RunsOn::Window},
    {"model_download_plan", RunsOn::Task},
    {"normalize_document", RunsOn::Task},
    {"parse_pdf", RunsOn::Task},
    {"purge_old_data", RunsOn::Window},
    {"queue_status", RunsOn::Window},
    {"redact", RunsOn::Task},
    {"redact_ping", RunsOn::Task},
    {"register_windows_context_menu", RunsOn::Task},
    {"reload_hotfolders", RunsOn::Window},
    {"rename_folder", RunsOn::Window},
    {"render_thumbnail", RunsOn::Task},
    {"reset_document", RunsOn::Window},
    {"restore_text", RunsOn::Window},
    {"save_binary_file", RunsOn::Window},
    {"save_parse", RunsOn::Task},
    {"save_suggestions", RunsOn::Window},
    {"save_text_file", RunsOn::Window},
    {"set_api_server_enabled", RunsOn::Window},
    {"set_case_label", RunsOn::Window},
    {"set_current_user", RunsOn::Window},
    {"set_document_status", RunsOn::Window},
    {"set_llm_enabled", RunsOn::Task},
    {"set_secret", RunsOn::Task},
    {"set_setting", RunsOn::Window},
    {"set_woerterbuch_active", RunsOn::Window},
    {"system_info", RunsOn::Window},
    {"touch_document", RunsOn::Window},
    {"unregister_windows_context_menu", RunsOn::Task},
    {"update_document_fields", RunsOn::Window},
    {"upsert_custom_regex", RunsOn::Window},
    {"upsert_dictionary", RunsOn::Window},
    {"upsert_woerterbuch_entry", RunsOn::Window},
    {"verify_audit_chain", RunsOn::Window},
    {"verify_ed25519_signature", RunsOn::Window},
    {"version_probe", RunsOn::Task},
    {"wipe_local_data", RunsOn::Task},
};

// Both sides are compared as whole maps, so a command that is added, dropped, renamed or moved to
// another thread fails here until kExpectedCommands follows. Maps sort by name, so the order of
// the dispatcher's table does not matter.
TEST(CommandTable, HoldsExactlyTheFrontEndVocabulary) {
  // A name written twice in the list above would be dropped silently by the map, which keeps the
  // first entry; the size shows such a slip. A new command needs this number raised too.
  EXPECT_EQ(kExpectedCommands.size(), 89u);
  std::map<std::string, RunsOn> actual;
  const auto& reg = default_registry();
  for (std::string_view name : command_table()) actual.emplace(std::string(name), reg.runs_on(name).value());
  EXPECT_EQ(actual, kExpectedCommands);
}

// Lookup folds no case, trims no blanks and completes no prefix. Whatever is not a full name gives
// nullptr, the empty string included.
TEST(CommandTable, MatchingIsExact) {
  const auto& reg = default_registry();
  EXPECT_NE(reg.find("get_document"), nullptr);
  // "redac" is one letter short of "redact" and "get_docu" starts a real name. The last one has 36
  // characters, while the longest commands have 31.
  for (const char* name : {"Get_document", "get_document ", " get_document", "get_docu", "redac", "", "nope_nope",
                           "a_name_that_is_far_too_long_to_be_ok"})
    EXPECT_EQ(reg.find(name), nullptr) << name;
}

// Every error here becomes an object with both code and message, even when the message is empty;
// one without a code of its own is sent as "unknown". Whole strings are compared, so key order
// counts.
TEST(CommandError, WireForms) {
  EXPECT_EQ(serialize_command_error(CommandError::msg("")), R"j({"code":"unknown","message":""})j");
  EXPECT_EQ(serialize_command_error(no_session_error()),
            R"j({"code":"no_session","message":"Keine Sitzung — bitte erneut anmelden."})j");
  EXPECT_EQ(serialize_command_error(CommandError::coded(ErrorCode::EmptyPdf, "Dieses PDF enthält keine Seiten.")),
            R"j({"code":"empty_pdf","message":"Dieses PDF enthält keine Seiten."})j");
  auto io = CommandError::io(IoError::from_errno(EEXIST));
  EXPECT_EQ(serialize_command_error(io), R"j({"code":"unknown","message":"File exists (os error 17)"})j");

  // ENOENT and EACCES get their own code and a fixed German sentence, and the context "Datei
  // lesen" is dropped. EEXIST further down stays "unknown" and puts the context in front of the
  // system text: "Datei schreiben: File exists (os error 17)".
  auto nf = io_error_to_command_error(IoError::from_errno(ENOENT), "Datei lesen");
  EXPECT_EQ(serialize_command_error(nf),
            R"j({"code":"file_not_found","message":"Die Datei wurde nicht gefunden. Sie wurde möglicherweise verschoben oder gelöscht."})j");
  auto pd = io_error_to_command_error(IoError::from_errno(EACCES), "Datei lesen");
  EXPECT_EQ(pd.wire_code(), "permission_denied");
  EXPECT_EQ(pd.message(), "Auf diese Datei kann nicht zugegriffen werden (fehlende Berechtigung).");
  auto other = io_error_to_command_error(IoError::from_errno(EEXIST), "Datei schreiben");
  EXPECT_EQ(other.wire_code(), "unknown");
  EXPECT_EQ(other.message(), "Datei schreiben: File exists (os error 17)");
  EXPECT_EQ(db_error_to_command_error("database is locked").message(), "Datenbankfehler: database is locked");

  // The debug form shows how an error is held: Cancelled is an enumerator, "no_session" is carried
  // as text in Other, and a plain message has no code at all, which the wire form turns into
  // "unknown".
  EXPECT_EQ(cancelled_error().debug(), R"j(Coded { code: Cancelled, message: "Vorgang abgebrochen." })j");
  EXPECT_EQ(no_session_error().debug(),
            R"j(Coded { code: Other("no_session"), message: "Keine Sitzung — bitte erneut anmelden." })j");
  EXPECT_EQ(CommandError::msg("x").debug(), R"j(Msg("x"))j");

  // "Not in this build" is told apart by its kind, never by its words; the wire form stays a plain message.
  auto na = CommandError::not_available("Die Funktion „x“ ist in dieser Version noch nicht verfügbar.");
  // Rebuilding the error from its message loses the kind: msg() with the same text answers false.
  // Code that passes such an error on has to keep the kind as well.
  EXPECT_TRUE(na.is_not_available());
  EXPECT_FALSE(CommandError::msg(na.message()).is_not_available());
  EXPECT_EQ(serialize_command_error(na),
            R"j({"code":"unknown","message":"Die Funktion „x“ ist in dieser Version noch nicht verfügbar."})j");
}

TEST(Call, DecodesArgumentsByKey) {
  RecordingEventSink events;
  TaskPool pool(1);
  AppContext ctx(events, pool);
  Call call(ctx, "get_document", R"j({"id":"abc","n":1.0,"opt":null})j");
  EXPECT_EQ(call.arg<std::string>("id"), "abc");
  // For an optional argument, an explicit null and an absent key both give an empty value. For a
  // required string they are two different errors, shown below: `missing` is an absent key, `opt`
  // is present with the wrong type.
  EXPECT_FALSE(call.arg<std::optional<std::string>>("opt"));
  EXPECT_FALSE(call.arg<std::optional<std::string>>("absent"));
  // Runs one decode and returns the text of its ArgumentError. "no error" comes back when nothing
  // is thrown, so the comparison fails with a readable value; an exception of another type passes
  // through and fails the test.
  auto error_of = [&](auto fn) {
    try {
      fn();
    } catch (const ArgumentError& e) {
      return e.text;
    }
    return std::string("no error");
  };
  EXPECT_EQ(error_of([&] { call.arg<std::string>("missing"); }),
            "invalid args `missing` for command `get_document`: command get_document missing required key missing");
  // The value is whole but written as a floating-point literal, and it is refused rather than
  // converted to 1.
  EXPECT_EQ(error_of([&] { call.arg<uint32_t>("n"); }),
            "invalid args `n` for command `get_document`: invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(error_of([&] { call.arg<std::string>("opt"); }),
            "invalid args `opt` for command `get_document`: invalid type: null, expected a string");
  // No back end was set up for this context, so asking for the database throws an ArgumentError.
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(error_of([&] { (void)call.db(); }).rfind("state not managed for field `db`", 0), 0u);
}

// googletest builds a new fixture object for each test, so each one runs the tool on its own
// temporary directory, which outlives the run.
class HeadlessTool : public ::testing::Test {
 protected:
  test::TempDir data;
};

// Replies come in the order of the requests, and an unknown command or bad arguments do not stop
// the lines after them. An id is echoed only when the request had one, as the first two replies
// show.
TEST_F(HeadlessTool, AnswersProbeProfilesAndArgumentErrors) {
  auto out = test::run_invoke(
      data.path(),
      {
          R"j({"cmd":"redact_ping","args":{},"id":1})j",
          R"j({"cmd":"detection_profiles","args":{}})j",
          R"j({"cmd":"Get_document","args":{"id":"x"}})j",
          R"j({"cmd":"detection_profiles","args":{"a":1,"a":2}})j",
          R"j({"cmd":"parse_pdf",)j",
      });
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], R"j({"id":1,"cmd":"redact_ping","ok":"tarnwerk-desktop sidecar alive (mupdf=true, ocr=true, ner=true)"})j");
  EXPECT_EQ(
      out[1],
      R"j({"cmd":"detection_profiles","ok":[{"id":"dsgvo","enabledTypes":["name","email","phone","address","birth_date","iban","ssn","insurance_number","passport","url","tax_id","customer_number","credit_card","license_plate"]},{"id":"bdsg","enabledTypes":["name","email","phone","address","birth_date","iban","ssn","insurance_number","passport","tax_id","customer_number"]},{"id":"hipaa","enabledTypes":["name","email","phone","address","birth_date","ssn","insurance_number","credit_card","url"]},{"id":"foia","enabledTypes":["name","email","phone","address","birth_date","ssn","iban","passport"]}]})j");
  // No command has run here, so the error is a plain string and not the object with code and
  // message that a CommandError becomes.
  EXPECT_EQ(out[2], R"j({"cmd":"Get_document","error":"command Get_document not found"})j");
  EXPECT_EQ(out[3], R"j({"cmd":"detection_profiles","error":"invalid args `a` for command `detection_profiles`: duplicate field `a`"})j");
  // The request breaks off inside the object, so the reply carries no "cmd". Only the prefix is
  // compared, which leaves the detail after it free to change.
  EXPECT_EQ(out[4].rfind(R"j({"error":"invalid request line: )j", 0), 0u) << out[4];
}

}  // namespace
}  // namespace tw
