// Commands of the pdf family: parse_pdf, render_thumbnail, and the parse cache
// (save_parse, load_parse). Each decodes its arguments, calls the parse core and
// encodes the answer.
#include <exception>
#include <memory>

#include "base/file_io.hpp"
#include "base/log.hpp"
#include "db/ocr_settings.hpp"
#include "commands/dispatcher.hpp"
#include "commands/families.hpp"
#include "db/account.hpp"
#include "db/parse_cache.hpp"
#include "parse/parse_core.hpp"
#include "parse/parse_result.hpp"
#include "parse/thumbnail.hpp"

namespace tw {

namespace {

constexpr const char* kReadFileContext = "Datei lesen";

std::optional<std::string_view> as_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// A cache that cannot be written costs a second parse later, never this one.
void cache_parse(Call& call, std::string_view document_id, std::string_view text) {
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return;
  if (auto stored = store_parse_json(call.db(), document_id, *user, text); !stored)
    log::warn("[parse] cache not written: {}", stored.error().message());
}

// The result's JSON is written when the adapter takes the reply, page by page.
CommandReply reply_parse_result(ParseResult&& result) {
  auto held = std::make_shared<ParseResult>(std::move(result));
  return reply_streamed([held](const ReplyPieces& pieces) { stream_parse_result_json(std::move(*held), pieces); });
}

CommandReply parse_pdf(Call& call) {
  auto path = call.arg<std::string>("path");
  auto password = call.arg<std::optional<std::string>>("password");
  // With the library document it belongs to, the result is cached here: sending tens of
  // megabytes back for the cache would hold the page (and the window) for seconds.
  auto document_id = call.arg<std::optional<std::string>>("documentId");
  AppContext& ctx = call.ctx();
  // A cancel request made before this parse started must not end it.
  std::shared_ptr<std::atomic<bool>> cancel = ctx.cancel.flag;
  cancel->store(false);

  auto bytes = read_document_bytes(path);
  if (!bytes) return reply_error(io_error_to_command_error(bytes.error(), kReadFileContext));
  OcrConfig config = load_ocr_settings(ctx.db.get());
  try {
    auto result = parse_bytes_with_config(*bytes, config, cancel.get(), &ctx, as_view(password));
    if (!result) return reply_error(result.error());
    // The window names the document and reads the whole text anyway: the cache keeps
    // exactly what it was answered. Without a document the reply streams page by page.
    if (document_id) {
      std::string text = parse_result_json(std::move(*result));
      cache_parse(call, *document_id, text);
      return reply_json(std::move(text));
    }
    return reply_parse_result(std::move(*result));
  } catch (const std::exception& e) {
    return reply_error(CommandError::msg(format("parse task: {}", e.what())));
  }
}

CommandReply render_thumbnail(Call& call) {
  auto path = call.arg<std::string>("path");
  auto max_width = call.arg<std::optional<uint32_t>>("maxWidth");
  auto password = call.arg<std::optional<std::string>>("password");
  auto bytes = read_document_bytes(path);
  if (!bytes) return reply_error(io_error_to_command_error(bytes.error(), kReadFileContext));
  auto url = render_thumbnail_data_url(*bytes, max_width, as_view(password));
  if (!url) return reply_error(url.error());
  return reply_json(json::quote(*url));
}

CommandReply save_parse(Call& call) {
  auto document_id = call.arg<std::string>("documentId");
  auto parsed = call.try_arg<ParseResult>("parse");
  if (!parsed) return reply_plain_error(parsed.error());
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  auto stored = store_parse_result(call.db(), document_id, *user, *parsed);
  if (!stored) return reply_error(stored.error());
  return reply_null();
}

CommandReply load_parse(Call& call) {
  auto document_id = call.arg<std::string>("documentId");
  auto user = db::current_user_id(call.ctx().scope);
  if (!user) return reply_null();
  auto text = cached_parse_json(call.db(), document_id, *user);
  if (!text) return reply_error(text.error());
  if (!*text) return reply_null();
  auto result = read_parse_result_json(**text);
  if (!result) return reply_error(CommandError::msg(format("parse deserialisieren: {}", result.error())));
  return reply_parse_result(std::move(*result));
}

}  // namespace

void register_pdf_commands(CommandRegistry& r) {
  r.set("parse_pdf", RunsOn::Task, parse_pdf);
  r.set("render_thumbnail", RunsOn::Task, render_thumbnail);
  // Decoding a long document's result takes seconds: never on the window thread.
  r.set("save_parse", RunsOn::Task, save_parse);
  r.set("load_parse", RunsOn::Task, load_parse);
}

}  // namespace tw
