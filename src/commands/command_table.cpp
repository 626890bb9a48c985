// The front end's command vocabulary: every name the dispatcher recognises. Changing
// this list changes what the front end can call. Each command's thread is declared
// where its family registers its handler.
#include "commands/dispatcher.hpp"

namespace tw {

const std::vector<std::string_view>& command_table() {
  static const std::vector<std::string_view> table = {
      "api_server_key_status",
      "api_server_status",
      "append_audit",
      "append_debug_log",
      "build_detect_options",
      "cancel_job",
      "cancel_work",
      "case_alias_confirm",
      "case_alias_list",
      "case_alias_remove",
      "case_pseudonym_entries",
      "check_for_updates",
      "clear_current_user",
      "convert_pdfa",
      "create_document",
      "create_folder",
      "debug_log_path",
      "delete_custom_regex",
      "delete_document",
      "delete_folder",
      "delete_normalized_import",
      "delete_secret",
      "delete_woerterbuch_entry",
      "demo_pdf_path",
      "detect",
      "detect_ghostscript",
      "detection_profiles",
      "dev_auto_open",
      "download_and_install_update",
      "download_models",
      "enqueue_job",
      "expand_import_paths",
      "get_all_settings",
      "get_cli_file_arg",
      "get_document",
      "get_group_policies",
      "get_secret",
      "get_setting",
      "get_windows_context_menu_status",
      "hotfolder_status",
      "ki_export_text",
      "list_audit",
      "list_case_mapping",
      "list_custom_regex",
      "list_documents",
      "list_folders",
      "list_woerterbuch",
      "llm_draft",
      "llm_qa",
      "llm_status",
      "llm_summarize",
      "load_parse",
      "load_suggestions",
      "model_download_plan",
      "normalize_document",
      "parse_pdf",
      "purge_old_data",
      "queue_status",
      "redact",
      "redact_ping",
      "register_windows_context_menu",
      "reload_hotfolders",
      "rename_folder",
      "render_thumbnail",
      "reset_document",
      "restore_text",
      "save_binary_file",
      "save_parse",
      "save_suggestions",
      "save_text_file",
      "set_api_server_enabled",
      "set_case_label",
      "set_current_user",
      "set_document_status",
      "set_llm_enabled",
      "set_secret",
      "set_setting",
      "set_woerterbuch_active",
      "system_info",
      "touch_document",
      "unregister_windows_context_menu",
      "update_document_fields",
      "upsert_custom_regex",
      "upsert_dictionary",
      "upsert_woerterbuch_entry",
      "verify_audit_chain",
      "verify_ed25519_signature",
      "version_probe",
      "wipe_local_data",
  };
  return table;
}

// A command without a handler in this build answers "not available" on the thread it
// will run on once it is built, so the front end sees the same timing either way.
const std::vector<CommandSpec>& unbuilt_command_threads() {
  static const std::vector<CommandSpec> threads = {
  };
  return threads;
}

}  // namespace tw
