#include "api_server/server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <exception>
#include <cstring>
#include <string_view>

#include "api_server/request.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

namespace tw::api {
namespace {

// Connections beyond this wait in the listen queue until one closes.
constexpr unsigned kConnectionLimit = 512;
// A connection that sends or reads nothing for this long is closed.
constexpr unsigned kIdleTimeoutSeconds = 10;
// Per-connection buffer for the request line and header fields (431 beyond it).
constexpr size_t kHeaderMemory = 64 * 1024;
constexpr unsigned kPollMillis = 250;
constexpr size_t kLoopStackBytes = 2u * 1024 * 1024;

struct DaemonStop {
  void operator()(MHD_Daemon* d) const { MHD_stop_daemon(d); }
};

struct LoopContext {
  std::shared_ptr<LoopState> state;
  std::string key;
  ProgressSink* progress = nullptr;
  std::unique_ptr<MHD_Daemon, DaemonStop> daemon;
};

// One request from its first line to its reply.
struct RequestState {
  std::string target;  // as sent
  bool head_checked = false;
  ApiRoute route = ApiRoute::NotFound;
  std::string body;
  bool too_large = false;
  // A reply decided on the head of a request without a body, sent once the server has
  // the whole request: one sent earlier makes the server drop the kept-alive connection.
  std::optional<ApiReply> decided;
};

class SocketFd {
 public:
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void* on_uri(void*, const char* uri, MHD_Connection*) {
  auto state = std::make_unique<RequestState>();
  state->target = uri ? uri : "";
  return state.release();
}

void on_completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  std::unique_ptr<RequestState> owned(static_cast<RequestState*>(*con_cls));
  *con_cls = nullptr;
}

struct HeadFields {
  std::optional<std::string_view> host;
  std::optional<std::string_view> authorization;
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

// Header fields in the order received; only the first of each name counts.
MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* f = static_cast<HeadFields*>(cls);
  std::string_view k = key ? key : "";
  std::string_view v = value ? value : "";
  if (!f->authorization && iequals(k, "authorization")) f->authorization = v;
  if (!f->host && iequals(k, "host")) f->host = v;
  return MHD_YES;
}

std::optional<uint64_t> content_length(MHD_Connection* c) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!v) return std::nullopt;
  std::string_view s(v);
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return n;
}

MHD_Result send_reply(MHD_Connection* c, const ApiReply& reply, bool close) {
  MHD_Response* response =
      MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
  // A body left unread cannot be skipped safely on a kept-alive connection.
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result r = MHD_queue_response(c, reply.status, response);
  MHD_destroy_response(response);
  return r;
}

MHD_Result handle(LoopContext& ctx, MHD_Connection* c, const char* method, const char* upload_data,
                  size_t* upload_data_size, RequestState& st) {
  if (!st.head_checked) {
    st.head_checked = true;
    HeadFields fields;
    MHD_get_connection_values(c, MHD_HEADER_KIND, collect_header, &fields);
    auto length = content_length(c);
    RequestHead head{method ? method : "", st.target, fields.host, fields.authorization, length};
    auto decision = api_check_head(head, ctx.key);
    st.route = decision.route;
    if (decision.reply) {
      bool body_pending = (length && *length > 0) ||
                          MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
      // With a body on the way, answer now so that none of it is read (and no
      // "100 Continue" goes out), then close.
      if (body_pending) return send_reply(c, *decision.reply, true);
      st.decided = std::move(decision.reply);
      return MHD_YES;
    }
    // Returning without a reply lets the server send "100 Continue" and read the body.
    return MHD_YES;
  }
  if (*upload_data_size > 0) {
    if (!st.too_large && st.body.size() + *upload_data_size > kApiBodyLimit) {
      st.too_large = true;
      std::string().swap(st.body);
    }
    if (!st.too_large) st.body.append(upload_data, *upload_data_size);
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (st.decided) return send_reply(c, *st.decided, false);
  if (st.too_large) return send_reply(c, api_error_reply(413, "body too large"), true);
  return send_reply(c, api_handle_body(st.route, std::move(st.body), ctx.progress), false);
}

MHD_Result on_request(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** con_cls) {
  auto* st = static_cast<RequestState*>(*con_cls);
  if (!st) return MHD_NO;
  try {
    return handle(*static_cast<LoopContext*>(cls), c, method, upload_data, upload_data_size, *st);
  } catch (const std::exception&) {
    // The unwinding of a cancelled thread is no std::exception and passes through.
    return send_reply(c, api_error_reply(500, "internal error"), true);
  }
}

std::expected<int, std::string> bind_loopback(uint16_t port) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(format("bind: {}", std::strerror(errno)));
  int one = 1;
  // Lets a restart bind again while the old connections linger in TIME_WAIT; a port
  // another program listens on still fails.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(format("bind: {}", std::strerror(errno)));
  if (::listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(format("bind: {}", std::strerror(errno)));
  return fd.release();
}

uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// Clears `alive` however the loop ends: stop flag, server fault, or the thread killed.
struct AliveMark {
  LoopState& state;
  ~AliveMark() { state.alive.store(false); }
};

void run_loop(LoopContext& ctx) {
  while (!ctx.state->stop.load()) {
    if (MHD_run_wait(ctx.daemon.get(), kPollMillis) != MHD_YES) break;
  }
}

void* loop_main(void* arg) {
  std::unique_ptr<LoopContext> ctx(static_cast<LoopContext*>(arg));
  AliveMark mark{*ctx->state};
  // Only our own exceptions end the loop quietly; the unwinding of a cancelled thread is no
  // std::exception and passes through untouched (binding it to a reference is undefined).
  try {
    run_loop(*ctx);
  } catch (const std::exception&) {
  }
  return nullptr;
}

}  // namespace

ApiServerSlot& api_server_slot() {
  static ApiServerSlot slot;
  return slot;
}

std::expected<void, std::string> start_api_server(ApiServerSlot& slot, uint16_t port, std::string key,
                                                  ProgressSink* progress) {
  if (text::trim_white_space(key).empty()) return std::unexpected(std::string(kApiKeyRequiredMessage));
  auto lock = slot.lock();
  if (!lock) return std::unexpected(format("lock: {}", lock.error()));
  if (auto old = std::exchange(**lock, nullptr)) old->stop.store(true);

  auto fd = bind_loopback(port);
  if (!fd) return std::unexpected(fd.error());
  SocketFd listen_fd(*fd);

  auto ctx = std::make_unique<LoopContext>();
  ctx->state = std::make_shared<LoopState>();
  ctx->state->port = bound_port(listen_fd.get());
  ctx->key = std::move(key);
  ctx->progress = progress;
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_EPOLL, 0, nullptr, nullptr, on_request, ctx.get(), MHD_OPTION_LISTEN_SOCKET, listen_fd.get(),
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeaderMemory, MHD_OPTION_URI_LOG_CALLBACK, on_uri, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, nullptr, MHD_OPTION_END);
  if (!daemon) return std::unexpected(std::string("bind: the HTTP server could not be started"));
  listen_fd.release();  // the daemon closes it when it stops
  ctx->daemon.reset(daemon);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kLoopStackBytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  std::shared_ptr<LoopState> state = ctx->state;
  pthread_t thread{};
  LoopContext* raw = ctx.release();
  int rc = pthread_create(&thread, &attr, loop_main, raw);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::unique_ptr<LoopContext> back(raw);  // stops the daemon and frees the port
    return std::unexpected(format("spawn: {}", std::strerror(rc)));
  }
  pthread_setname_np(thread, "tarnwerk-api");
  state->thread = thread;
  **lock = std::move(state);
  return {};
}

void stop_api_server(ApiServerSlot& slot) {
  auto lock = slot.lock();
  if (!lock) return;
  if (auto old = std::exchange(**lock, nullptr)) old->stop.store(true);
}

bool api_server_running(ApiServerSlot& slot) {
  auto lock = slot.lock();
  if (!lock) return false;
  return **lock && (**lock)->alive.load();
}

std::shared_ptr<LoopState> api_server_state(ApiServerSlot& slot) {
  auto lock = slot.lock();
  if (!lock) return nullptr;
  return **lock;
}

}  // namespace tw::api
