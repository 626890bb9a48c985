/*
 * Serves commands from an input stream, one JSON request per line, and prints replies and events
 * to one output stream. The loop parses a line, builds a call from it and dispatches it with a
 * resolver that writes the reply and then sets a flag belonging to that request. Unless requests
 * may overlap, the loop waits for that flag before reading on. One mutex guards the output, so
 * lines written from different threads cannot interleave.
 */
#include "app/invoke.hpp"

#include <sodium.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "commands/dispatcher.hpp"
#include "app/setup.hpp"
#include "base/log.hpp"

namespace tw {
namespace {

class LineEventSink : public EventSink {
 public:
  LineEventSink(std::ostream& out, std::mutex& mutex) : out_(out), mutex_(mutex) {}
  // The payload goes in raw, so it must already be valid JSON. The line is built before the lock
  // is taken, which keeps the lock to the write alone.
  void emit(std::string_view name, std::string payload_json) override {
    json::Writer w;
    w.begin_object().key("event").string(name).key("payload").raw(payload_json).end_object();
    std::lock_guard lock(mutex_);
    out_ << w.str() << '\n' << std::flush;
  }

 private:
  std::ostream& out_;
  std::mutex& mutex_;
};

std::optional<std::string> base64_decode(const std::string& b64) {
  // Decoded bytes never outnumber the base64 characters, so this size is enough; the resize below
  // trims it. "QUJD" reserves 4 bytes and ends as the 3 bytes "ABC".
  std::string out(b64.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), " \n\r\t",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

// Takes the line apart without copying it: the arguments, mostly the whole request, are
// moved out of it.
std::expected<InvokeRequest, std::string> parse_invoke_request(std::string& line) {
  try {
    json::Reader r(line, json::Mode::Text);
    InvokeRequest req;
    bool have_cmd = false;
    std::pair<size_t, size_t> args_at{0, 0};
    r.begin_object("a request object");
    std::string key;
    while (r.next_key(key)) {
      if (key == "cmd") {
        req.cmd = r.read_string();
        have_cmd = true;
      } else if (key == "args") {
        r.peek();
        size_t start = r.offset();
        r.skip_value();
        // Only the span is noted, because the reader is still working on the line; cutting it here
        // would shift the text under the reader.
        args_at = {start, r.offset() - start};
      } else if (key == "id") {
        r.peek();
        size_t start = r.offset();
        r.skip_value();
        req.id_json = line.substr(start, r.offset() - start);
      } else if (key == "bodyB64") {
        req.body_b64 = r.read_string();
      } else if (key == "headers") {
        r.begin_object("a map");
        std::string h;
        while (r.next_key(h)) req.headers[h] = r.read_string();
      } else {
        r.skip_value();
      }
    }
    r.finish();
    if (!have_cmd) return std::unexpected(std::string("missing field `cmd`"));
    // For {"cmd":"x","args":{"a":1}} the span is offset 18, length 7: the first 18 characters are
    // erased and the rest is cut to {"a":1}. Without arguments the length stays 0 and the default
    // "{}" remains.
    if (args_at.second > 0) {
      if (args_at.first > 0) line.erase(0, args_at.first);
      line.resize(args_at.second);
      req.args = std::move(line);
    }
    return req;
  } catch (const json::DecodeError& e) {
    return std::unexpected(std::string(e.what()));
  }
}

int run_invoke_tool(std::istream& in, std::ostream& out, const InvokeOptions& options) {
  log::set_sink(log::Sink::Stderr);
  if (sodium_init() < 0) {
    log::write_stderr("[startup] libsodium could not be initialised");
    return 1;
  }
  // The mutex and the sink are declared before the backend and so destroyed after it; events sent
  // during its shutdown still find both alive.
  std::mutex out_mutex;
  LineEventSink events(out, out_mutex);
  Backend::Options backend_options;
  backend_options.job_worker = options.job_worker;
  backend_options.notifier = std::make_unique<EventNotifier>(events);
  auto backend = Backend::start(events, std::move(backend_options));
  if (!backend) return 1;
  AppContext& ctx = backend->ctx();

  auto write_line = [&](const std::string& s) {
    std::lock_guard lock(out_mutex);
    out << s << '\n' << std::flush;
  };

  const CommandRegistry& registry = default_registry();
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto req = parse_invoke_request(line);
    if (!req) {
      json::Writer w;
      w.begin_object().key("error").string("invalid request line: " + req.error()).end_object();
      write_line(w.str());
      continue;
    }
    // The reply's head holds only the id and the name; the arguments go to the call.
    auto head = [id_json = req->id_json, cmd = req->cmd](json::Writer& w) {
      w.begin_object();
      if (id_json) w.key("id").raw(*id_json);
      w.key("cmd").string(cmd);
    };
    Call call(ctx, req->cmd, std::move(req->args));
    call.headers = std::move(req->headers);
    if (req->body_b64) {
      auto body = base64_decode(*req->body_b64);
      if (!body) {
        json::Writer w;
        head(w);
        w.key("error").string("bodyB64 is not valid base64").end_object();
        write_line(w.str());
        continue;
      }
      call.raw_body = std::move(*body);
    }

    struct Done {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
    };
    // Shared with the resolver, which can outlive this pass of the loop when requests overlap.
    auto done = std::make_shared<Done>();
    Resolver resolve = [&out, &out_mutex, head, done](CommandReply reply) {
      json::Writer w;
      head(w);
      // The object stays open here, as in {"cmd":"x","ok": and the closing brace is written by
      // hand after the value.
      w.key(reply ? "ok" : "error");
      // The value, a whole parse result at times, goes out as it is produced, never
      // gathered or copied behind the head.
      {
        std::lock_guard lock(out_mutex);
        out << w.str();
        if (reply)
          std::move(*reply).write([&out](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
          });
        else
          out << reply.error().json;
        out << "}\n" << std::flush;
      }
      // Set only after the reply is flushed, so a waiting loop cannot start the next request
      // before this line is out.
      std::lock_guard lock(done->mutex);
      done->done = true;
      done->cv.notify_all();
    };
    // A command that is not found gets its reply here and must skip the wait below, which would
    // otherwise have no resolver to end it.
    if (!dispatch_command(ctx, registry, std::move(call), resolve)) {
      json::Writer w;
      head(w);
      w.key("error").string(command_not_found_text(req->cmd)).end_object();
      write_line(w.str());
      continue;
    }
    if (!options.concurrent) {
      std::unique_lock lock(done->mutex);
      done->cv.wait(lock, [&] { return done->done; });
    }
  }
  // Overlapping requests may still be running at end of input, and their resolvers refer to this
  // function's mutex and stream.
  ctx.pool().wait_idle();
  if (auto* worker = backend->job_worker()) worker->wait_until_idle();
  return 0;
}

}  // namespace tw
