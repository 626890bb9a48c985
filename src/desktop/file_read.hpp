// Read-only access of the web view to the bytes of a document the user chose: the page
// renderer runs in the web view and needs the PDF, but the page must not be able to read
// arbitrary files, so only paths the open dialog answered or the library holds qualify.
#pragma once
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include "commands/app_context.hpp"

namespace tw::desktop {

class GrantedFiles {
 public:
  void grant(const std::string& path);
  bool granted(const std::string& path);

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;  // guarded by mutex_
};

// Answers the JSON reply of the shell feature "read_file" for `args_json` ({"path"}):
// ok with the file as a base64 text, or an error text.
struct FileReadReply {
  bool ok = false;
  std::string json;
};
FileReadReply read_granted_file(AppContext& ctx, GrantedFiles& grants, const std::string& args_json);

// Records the path of a dialog answer (JSON text: a path or null) as granted.
void grant_dialog_answer(GrantedFiles& grants, const std::string& answer_json);

// The path of a {"path"} argument when the user chose it (a dialog answer or a library
// document): opening, revealing or testing other paths is not the page's business. With
// `allow_debug_log` the program's own debug log qualifies too (the info page shows it in
// its folder; it is never opened).
struct ChosenPath {
  std::optional<std::string> path;
  std::string error_json;  // set when `path` is empty
};
ChosenPath chosen_path(AppContext& ctx, GrantedFiles& grants, const std::string& args_json,
                       bool allow_debug_log = false);

// Whether a chosen path names an existing file.
bool chosen_file_exists(const std::string& path);

}  // namespace tw::desktop
