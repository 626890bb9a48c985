// One registration function per command family; each lives in commands/<family>.cpp
// and replaces the "not available yet" rows of the commands it implements, declaring
// the thread each one runs on beside its handler. Commands no family registers yet
// keep their thread in `unbuilt_command_threads` (command_table.cpp).
#pragma once

namespace tw {

class CommandRegistry;

void register_shell_commands(CommandRegistry& r);         // probe, profiles, files, logs, system, policies
void register_settings_commands(CommandRegistry& r);      // get_setting, get_all_settings, set_setting
void register_account_commands(CommandRegistry& r);       // set_current_user, clear_current_user
void register_documents_commands(CommandRegistry& r);     // *_document, list_documents, update_document_fields
void register_folders_commands(CommandRegistry& r);       // list_folders, create_folder, rename_folder, delete_folder
void register_audit_commands(CommandRegistry& r);         // append_audit, list_audit, verify_audit_chain
void register_suggestions_commands(CommandRegistry& r);   // save_suggestions, load_suggestions
void register_custom_regex_commands(CommandRegistry& r);  // *_custom_regex, upsert_dictionary
void register_woerterbuch_commands(CommandRegistry& r);   // *_woerterbuch*
void register_maintenance_commands(CommandRegistry& r);   // purge_old_data, wipe_local_data
void register_pdf_commands(CommandRegistry& r);           // parse_pdf, render_thumbnail, save_parse, load_parse
void register_detect_commands(CommandRegistry& r);        // detect, build_detect_options
void register_redact_commands(CommandRegistry& r);        // redact
void register_restore_commands(CommandRegistry& r);       // case mapping, restore_text, ki_export_text
void register_llm_commands(CommandRegistry& r);           // assistant commands
void register_secret_commands(CommandRegistry& r);        // credential store
void register_import_commands(CommandRegistry& r);        // import normalisation
void register_context_menu_commands(CommandRegistry& r);  // file-manager entry
void register_update_commands(CommandRegistry& r);        // check_for_updates, download_and_install_update
void register_formats_commands(CommandRegistry& r);       // detect_ghostscript, convert_pdfa
void register_jobs_commands(CommandRegistry& r);          // job queue, cancellation, reset
void register_api_server_commands(CommandRegistry& r);    // local HTTP interface switch and status
void register_models_commands(CommandRegistry& r);        // model_download_plan, download_models
void register_hotfolder_commands(CommandRegistry& r);     // hotfolder_status, reload_hotfolders

inline void register_all_command_families(CommandRegistry& r) {
  register_shell_commands(r);
  register_settings_commands(r);
  register_account_commands(r);
  register_documents_commands(r);
  register_folders_commands(r);
  register_audit_commands(r);
  register_suggestions_commands(r);
  register_custom_regex_commands(r);
  register_woerterbuch_commands(r);
  register_maintenance_commands(r);
  register_pdf_commands(r);
  register_detect_commands(r);
  register_redact_commands(r);
  register_restore_commands(r);
  register_llm_commands(r);
  register_secret_commands(r);
  register_import_commands(r);
  register_context_menu_commands(r);
  register_update_commands(r);
  register_formats_commands(r);
  register_jobs_commands(r);
  register_api_server_commands(r);
  register_models_commands(r);
  register_hotfolder_commands(r);
}

}  // namespace tw
