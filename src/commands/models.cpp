// Commands of the model-download family: model_download_plan and download_models, with
// the "model-download-progress" events and the "model_download" audit entry.
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "model_download/download_run.hpp"

namespace tw::json {

template <>
struct Decode<models::ModelGroup> {
  static void read(Reader& r, models::ModelGroup& v) {
    std::string found = r.read_string("a string");
    auto g = models::model_group_from_name(found);
    if (!g) r.fail(format("unknown variant `{}`, expected one of `secure`, `ocr`, `compatibility`, `llm`", found));
    v = *g;
  }
};

}  // namespace tw::json

namespace tw {

namespace {

// A failure that escapes a run's blocking work is worded as the join of that work, and
// nothing else of the command happens.
template <class F>
auto joined(std::string_view work, F&& run) -> decltype(run()) {
  try {
    return run();
  } catch (const std::exception& e) {
    return std::unexpected(CommandError::msg(format("{} join: {}", work, e.what())));
  }
}

bool downloads_blocked(Call& call) {
  auto p = call.ctx().policies.get();
  return p && p->block_model_download.value_or(false);
}

CommandReply model_download_plan(Call& call) {
  auto plan = joined("download-plan", [&] { return models::model_download_plan(downloads_blocked(call)); });
  if (!plan) return reply_error(plan.error());
  return reply_json(std::move(*plan));
}

CommandReply download_models(Call& call) {
  auto groups = call.arg<std::optional<std::vector<models::ModelGroup>>>("groups").value_or(
      std::vector<models::ModelGroup>{});
  AppContext& ctx = call.ctx();
  auto progress = [&ctx](const models::ModelDownloadProgress& p) {
    ctx.emit("model-download-progress", models::model_download_progress_json(p));
  };
  bool ran = false;
  auto result = joined("download", [&] {
    auto r = models::download_models_worker(groups, downloads_blocked(call), progress);
    ran = true;
    return r;
  });
  if (ran) models::record_model_download_audit(ctx.scope, ctx.db.get(), result);
  if (!result) return reply_error(result.error());
  return reply_json(json::quote(*result));
}

}  // namespace

void register_models_commands(CommandRegistry& r) {
  r.set("model_download_plan", RunsOn::Task, model_download_plan);
  r.set("download_models", RunsOn::Task, download_models);
}

}  // namespace tw
