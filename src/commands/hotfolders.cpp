// Commands of the hot folders: the list as the back end understands it, with each
// folder's watch state, and applying a changed list to the watcher.
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "commands/replies.hpp"
#include "hotfolder/service.hpp"

namespace tw {

namespace {

using namespace commands;

// {"running", "folders"}: each folder with its seven stored keys, then "watched" and
// "problem" (German text or null) so the settings can warn about a folder that is not
// watched. Never fails: an unreadable list shows no folders.
CommandReply hotfolder_status(Call& call) {
  AppContext& ctx = call.ctx();
  std::vector<hotfolder::HotfolderCfg> list;
  if (ctx.db) {
    if (auto loaded = hotfolder::load_hotfolders(*ctx.db)) list = std::move(*loaded);
  }
  std::vector<hotfolder::FolderWatch> watches;
  if (ctx.hotfolders) watches = ctx.hotfolders->folder_status();
  json::Writer w;
  w.begin_object().key("running").boolean(ctx.hotfolders != nullptr).key("folders").begin_array();
  for (const auto& s : hotfolder::folder_statuses(list, watches)) {
    w.begin_object();
    hotfolder::write_hotfolder(w, s.cfg);
    w.key("watched").boolean(s.watched).key("problem");
    if (s.problem)
      w.string(*s.problem);
    else
      w.null();
    w.end_object();
  }
  w.end_array().end_object();
  return reply_json(w.take());
}

CommandReply reload_hotfolders(Call& call) {
  if (call.ctx().hotfolders) call.ctx().hotfolders->reload();
  return reply_null();
}

}  // namespace

void register_hotfolder_commands(CommandRegistry& r) {
  r.set("hotfolder_status", RunsOn::Window, hotfolder_status);
  r.set("reload_hotfolders", RunsOn::Window, reload_hotfolders);
}

}  // namespace tw
