// Commands of the redact family: `redact`, the front end's export of a reviewed
// document. The command only decodes, builds the request and encodes the answer; the
// work is `redact_pdf`, which the job worker and the HTTP interface call directly.
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "db/case_store.hpp"
#include "commands/families.hpp"
#include "redact/redact_pdf.hpp"

namespace tw {
namespace {

CommandReply redact_command(Call& call) {
  auto in_path = call.arg<std::string>("inPath");
  auto out_path = call.arg<std::string>("outPath");
  auto pages = call.arg<std::vector<RedactPage>>("pages");
  auto ocr_pages = call.arg<std::vector<uint32_t>>("ocrPages");
  auto anonymize = call.arg<bool>("anonymize");
  auto style = call.arg<std::optional<std::string>>("redactionStyle");
  auto resiscan = call.arg<bool>("resiscan");
  auto watermark = call.arg<std::optional<std::string>>("watermark");
  auto password = call.arg<std::optional<std::string>>("password");
  auto kept = call.arg<std::optional<std::vector<PageValue>>>("keptValues");
  auto case_id = call.arg<std::optional<std::string>>("caseId");

  AppContext& ctx = call.ctx();
  // A cancel meant for an earlier run must not stop this one at its first check.
  ctx.cancel.flag->store(false);

  RedactRequest request(std::move(in_path), std::move(out_path), std::move(pages), std::move(ocr_pages), anonymize);
  request = with_redaction_style(std::move(request), style.value_or("black"));
  request.resiscan = resiscan;
  request.watermark = std::move(watermark);
  request.password = std::move(password);
  request.kept_values = kept ? std::move(*kept) : std::vector<PageValue>{};
  request.cancel = ctx.cancel.flag;
  request.progress = &ctx;
  // The case store only matters for pseudonym tokens; a case id without anonymise
  // mode is ignored.
  if (case_id && anonymize) {
    auto store = db::open_case_store(*case_id);
    if (!store) return reply_error(store.error());
    request.case_store = std::make_shared<db::CaseStore>(std::move(*store));
  }

  auto result = redact_pdf(std::move(request));
  if (!result) return reply_error(result.error());
  return reply_json(redact_result_json(*result));
}

}  // namespace

void register_redact_commands(CommandRegistry& r) { r.set("redact", RunsOn::Task, redact_command); }

}  // namespace tw
