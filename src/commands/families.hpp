// One registration function per command family; each lives in its own file below
// commands/ and replaces the "not available yet" rows of the commands it implements.
#pragma once

namespace tw {

class CommandRegistry;

void register_shell_commands(CommandRegistry& r);         // probe, profiles, files, logs, system, policies
void register_store_commands(CommandRegistry& r);         // documents, folders, settings, account, audit, ...
void register_pdf_commands(CommandRegistry& r);           // parse_pdf, render_thumbnail
void register_detect_commands(CommandRegistry& r);        // detect
void register_redact_commands(CommandRegistry& r);        // redact
void register_restore_commands(CommandRegistry& r);       // case mapping, restore_text, ki_export_text
void register_llm_commands(CommandRegistry& r);           // assistant commands
void register_secret_commands(CommandRegistry& r);        // credential store
void register_jobs_commands(CommandRegistry& r);          // job queue, cancellation, hot folders
void register_models_commands(CommandRegistry& r);        // model download
void register_formats_commands(CommandRegistry& r);       // PDF/A
void register_import_commands(CommandRegistry& r);        // import normalisation
void register_api_commands(CommandRegistry& r);           // local HTTP interface switches
void register_update_commands(CommandRegistry& r);        // update check and installation
void register_context_menu_commands(CommandRegistry& r);  // file-manager entry

inline void register_all_command_families(CommandRegistry& r) {
  register_shell_commands(r);
  register_store_commands(r);
  register_pdf_commands(r);
  register_detect_commands(r);
  register_redact_commands(r);
  register_restore_commands(r);
  register_llm_commands(r);
  register_secret_commands(r);
  register_jobs_commands(r);
  register_models_commands(r);
  register_formats_commands(r);
  register_import_commands(r);
  register_api_commands(r);
  register_update_commands(r);
  register_context_menu_commands(r);
}

}  // namespace tw
