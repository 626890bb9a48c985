#include "desktop/test_bridge.hpp"

#include <httplib.h>
#include <poll.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "app/setup.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "desktop/app_identity.hpp"
#include "desktop/assets.hpp"
#include "desktop/command_bridge.hpp"
#include "desktop/file_read.hpp"
#include "desktop/web_page.hpp"
#include "desktop/window_drop.hpp"
#include "desktop/notifier.hpp"
#include "platform/single_instance.hpp"

namespace tw::desktop {
namespace {

// Events for every open event stream: a growing log that each stream reads from the
// point where it connected.
class EventHub : public EventSink {
 public:
  void emit(std::string_view name, std::string payload_json) override {
    json::Writer w;
    w.begin_object().key("event").string(name).key("payload").raw(payload_json).end_object();
    {
      std::lock_guard lock(mutex_);
      log_.push_back(w.str());
    }
    cv_.notify_all();
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return log_.size();
  }
  // Waits up to `wait` for events past `from`; answers them.
  std::vector<std::string> take(size_t from, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [&] { return log_.size() > from; });
    return {log_.begin() + static_cast<std::ptrdiff_t>(std::min(from, log_.size())), log_.end()};
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> log_;  // guarded by mutex_
};

// Answers of dialogs, preloaded by the test: each is a path text or null (cancelled).
class DialogQueue {
 public:
  void push(std::string answer_json) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer_json));
  }
  std::string pop() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return "null";
    std::string a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> answers_;  // guarded by mutex_
};

std::string random_token() {
  unsigned char raw[24];
  randombytes_buf(raw, sizeof(raw));
  char hex[sizeof(raw) * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), raw, sizeof(raw));
  return hex;
}

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookie_token(const httplib::Request& req) {
  std::string cookies = req.get_header_value("Cookie");
  size_t at = cookies.find("tw_token=");
  while (at != std::string::npos && at > 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';')
    at = cookies.find("tw_token=", at + 1);
  if (at == std::string::npos) return {};
  size_t start = at + 9;
  size_t end = cookies.find(';', start);
  return cookies.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Sends `body` as it is. The server packs every plain body of a text-like type with
// Brotli at its highest level when the client accepts it, which costs seconds for a
// large command answer on the loopback and would pack a stored compressed asset twice;
// a body of known size from a content provider is left alone.
void send_as_is(httplib::Response& res, std::string body, const std::string& content_type) {
  if (body.empty()) return res.set_content(body, content_type);
  auto shared = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(shared->size(), content_type,
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

void send_json(httplib::Response& res, int status, std::string json) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  send_as_is(res, std::move(json), "application/json");
}

// Whether the request's Accept-Encoding lists "br" with a weight above zero.
bool accepts_brotli(const httplib::Request& req) {
  const std::string accepted = req.get_header_value("Accept-Encoding");
  size_t from = 0;
  while (from <= accepted.size()) {
    size_t comma = accepted.find(',', from);
    if (comma == std::string::npos) comma = accepted.size();
    std::string token;
    for (size_t i = from; i < comma; ++i)
      if (accepted[i] != ' ' && accepted[i] != '\t') token.push_back(accepted[i]);
    from = comma + 1;
    if (token == "br") return true;
    if (!token.starts_with("br;q=")) continue;
    return token.find_first_not_of("0.", 5) != std::string::npos;
  }
  return false;
}

}  // namespace

int run_test_bridge(const std::vector<std::string>& args) {
  (void)args;
  EventHub events;
  Backend::Options backend_options;
  backend_options.window_present = true;
  backend_options.notifier = desktop::desktop_notifier();
  auto backend = Backend::start(events, std::move(backend_options));
  if (!backend) return 1;
  AppContext& ctx = backend->ctx();

  const std::string token = random_token();
  DialogQueue dialogs;
  DialogQueue launches;  // open and reveal requests, oldest first
  DialogQueue dialog_requests;  // the arguments each dialog was opened with, oldest first
  GrantedFiles grants;
  std::mutex title_mutex;
  std::string window_title(kWindowTitle);  // guarded by title_mutex
  httplib::Server server;
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    log::write_stderr("[test-bridge] cannot bind 127.0.0.1");
    return 1;
  }
  const std::string host_ip = format("127.0.0.1:{}", port);
  const std::string host_name = format("localhost:{}", port);

  // Guards every request: a page of another origin, or a DNS name rebound to the
  // loopback address, must not reach the dispatcher.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    if (host != host_ip && host != host_name) {
      res.status = 403;
      res.set_content("bad host", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin")) {
      std::string origin = req.get_header_value("Origin");
      if (origin != "http://" + host_ip && origin != "http://" + host_name) {
        res.status = 403;
        res.set_content("bad origin", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    std::string given = req.has_param("token") ? req.get_param_value("token") : req.get_header_value("x-tw-token");
    if (given.empty()) given = cookie_token(req);
    if (!same_secret(given, token)) {
      res.status = 401;
      res.set_content("token required", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_param("token"))
      res.set_header("Set-Cookie", "tw_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post(R"(/ipc/([a-z0-9_]+))", [&](const httplib::Request& req, httplib::Response& res) {
    FrontendCall call;
    call.cmd = req.matches[1];
    for (const auto& [k, v] : req.headers)
      if (k.rfind("x-vx-", 0) == 0 || k.rfind("X-Vx-", 0) == 0) call.headers[k] = v;
    if (req.get_header_value("Content-Type").rfind("application/octet-stream", 0) == 0) call.body = req.body;
    else if (!req.body.empty()) call.args_json = req.body;
    struct Wait {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      bool ok = false;
      std::string json;
    };
    auto w = std::make_shared<Wait>();
    run_frontend_call(ctx, std::move(call), [w](bool ok, std::string json) {
      std::lock_guard lock(w->m);
      w->ok = ok;
      w->json = std::move(json);
      w->done = true;
      w->cv.notify_all();
    });
    std::unique_lock lock(w->m);
    w->cv.wait(lock, [&] { return w->done; });
    send_json(res, w->ok ? 200 : 422, std::move(w->json));
  });

  // How many event streams pages have opened: a test that reloads the page waits for the
  // next one before it sends an event, since a stream only carries what comes after it.
  std::atomic<uint64_t> streams_opened{0};
  server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    auto next = std::make_shared<size_t>(events.size());
    streams_opened.fetch_add(1);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [&events, next](size_t, httplib::DataSink& sink) {
      auto batch = events.take(*next, std::chrono::milliseconds(1000));
      if (batch.empty()) {
        const std::string ping = ": ping\n\n";
        return sink.write(ping.data(), ping.size());
      }
      for (const auto& line : batch) {
        std::string frame = "data: " + line + "\n\n";
        if (!sink.write(frame.data(), frame.size())) return false;
      }
      *next += batch.size();
      return true;
    });
  });

  server.Post(R"(/shell/([a-z_]+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::string feature = req.matches[1];
    if (feature == "open_dialog" || feature == "save_dialog") {
      std::string answer = dialogs.pop();
      auto asked = json::Value::parse(req.body, nullptr, false);
      dialog_requests.push(json::Value{{"feature", feature}, {"args", asked.is_discarded() ? json::Value() : asked}}.dump());
      grant_dialog_answer(grants, answer);
      return send_json(res, 200, answer);
    }
    if (feature == "set_title") {
      auto v = json::Value::parse(req.body, nullptr, false);
      if (!v.is_object() || !v.contains("title") || !v["title"].is_string())
        return send_json(res, 422, json::quote("invalid window title"));
      std::lock_guard lock(title_mutex);
      window_title = v["title"].get<std::string>();
      return send_json(res, 200, "null");
    }
    if (feature == "read_file") {
      auto r = read_granted_file(ctx, grants, req.body);
      return send_json(res, r.ok ? 200 : 422, r.json);
    }
    if (feature == "file_exists" || feature == "open_path" || feature == "reveal_path") {
      auto chosen = chosen_path(ctx, grants, req.body, feature != "open_path");
      if (!chosen.path) return send_json(res, 422, chosen.error_json);
      const bool exists = chosen_file_exists(*chosen.path);
      if (feature == "file_exists") return send_json(res, 200, exists ? "true" : "false");
      if (!exists) return send_json(res, 422, json::quote("file_missing"));
      // No desktop here: the request is only recorded for the test to see.
      launches.push(json::Value{{"feature", feature}, {"path", *chosen.path}}.dump());
      return send_json(res, 200, "null");
    }
    if (feature == "open_web_page") {
      auto url = desktop::web_page_address(req.body);
      if (!url) return send_json(res, 422, json::quote("invalid web address"));
      launches.push(json::Value{{"feature", feature}, {"url", *url}}.dump());
      return send_json(res, 200, "null");
    }
    if (feature == "app_version") return send_json(res, 200, json::quote(std::string(kVersion)));
    send_json(res, 422, json::quote("shell feature not allowed: " + feature));
  });

  server.Get("/test/streams", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, "{\"opened\":" + std::to_string(streams_opened.load()) + "}");
  });

  server.Get("/test/launches", [&](const httplib::Request&, httplib::Response& res) {
    std::string out = "[";
    for (std::string line = launches.pop(); line != "null"; line = launches.pop()) {
      if (out.size() > 1) out += ",";
      out += line;
    }
    send_json(res, 200, out + "]");
  });

  server.Get("/test/dialog-requests", [&](const httplib::Request&, httplib::Response& res) {
    std::string out = "[";
    for (std::string line = dialog_requests.pop(); line != "null"; line = dialog_requests.pop()) {
      if (out.size() > 1) out += ",";
      out += line;
    }
    send_json(res, 200, out + "]");
  });

  // What the window's title bar would show, for tests of the views that set it.
  server.Get("/test/window-title", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(title_mutex);
    send_json(res, 200, json::quote(window_title));
  });

  server.Post("/test/dialogs", [&](const httplib::Request& req, httplib::Response& res) {
    auto v = json::Value::parse(req.body, nullptr, false);
    if (!v.is_array()) return send_json(res, 400, json::quote("expected a JSON array of answers"));
    for (const auto& a : v) dialogs.push(a.dump());
    send_json(res, 200, "null");
  });

  // Stands in for files dropped on the window: {"paths": [...]} arrive like the
  // window's drag events, and the paths are granted as the window grants them.
  server.Post("/test/drop", [&](const httplib::Request& req, httplib::Response& res) {
    auto v = json::Value::parse(req.body, nullptr, false);
    if (!v.is_object() || !v.contains("paths") || !v["paths"].is_array())
      return send_json(res, 400, json::quote("expected {\"paths\": [...]}"));
    std::vector<std::string> paths;
    for (const auto& p : v["paths"])
      if (p.is_string()) paths.push_back(p.get<std::string>());
    ctx.emit(kDragDropEvent, drag_event_json("over"));
    ctx.emit(kDragDropEvent, accept_dropped_paths(grants, paths));
    send_json(res, 200, "null");
  });

  server.Post("/test/emit", [&](const httplib::Request& req, httplib::Response& res) {
    auto v = json::Value::parse(req.body, nullptr, false);
    if (!v.is_object() || !v.contains("event") || !v["event"].is_string())
      return send_json(res, 400, json::quote("expected {\"event\", \"payload\"}"));
    ctx.emit(v["event"].get<std::string>(), v.contains("payload") ? v["payload"].dump() : "null");
    send_json(res, 200, "null");
  });

  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    auto asset = serve_asset(req.path, accepts_brotli(req));
    if (!asset) {
      res.status = 500;
      return;
    }
    if (asset->csp) res.set_header("Content-Security-Policy", *asset->csp);
    if (asset->content_encoding) res.set_header("Content-Encoding", *asset->content_encoding);
    res.set_header("Vary", "Accept-Encoding");
    res.set_header("Cache-Control", "no-store");
    send_as_is(res, std::move(asset->bytes), asset->content_type);
  });

  // A second launch reaches the bridge like the window, so the hand-over can be tested
  // in a browser; when a window already listens, the bridge runs without it.
  std::optional<platform::InstanceListener> listener;
  if (auto path = platform::instance_socket_path())
    if (auto l = platform::InstanceListener::bind(*path)) listener.emplace(std::move(*l));
  std::thread handover_thread;
  if (listener) {
    handover_thread = std::thread([&] {
      for (;;) {
        pollfd p{listener->fd(), POLLIN, 0};
        if (::poll(&p, 1, -1) <= 0) continue;
        auto h = listener->accept_one();
        if (!h) continue;
        if (auto path = platform::handed_over_path(h->args)) ctx.emit("open-file-arg", json::quote(*path));
      }
    });
    handover_thread.detach();
  }

  std::printf("TW_TEST_BRIDGE http://%s/?token=%s\n", host_ip.c_str(), token.c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}

}  // namespace tw::desktop
