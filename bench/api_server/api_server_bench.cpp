// The local HTTP interface under load, next to a plain echo server on the same library
// (libmicrohttpd, driven the same way) and next to the headless tool on the same file.
// Reports requests per second and the p50/p99 round trip of one keep-alive client.
//   build/bench/bench_api_server
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api_server/records.hpp"
#include "api_server/server.hpp"

namespace {

// Times HTTP round trips and a shell-driven tool through the same statistics. Each HTTP benchmark
// starts its server on port 0, so the system picks a free port, reads that port back and passes it
// with a prepared request to run_client. That function loops round_trip over a single socket and
// hands the times to report. The echo daemon needs a thread of its own to drive it, and the
// headless case shares only report. Servers are stopped after run_client has returned, because the
// client closes its socket there.
const std::string kKey = "bench-key";

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Turns Nagle's algorithm off, so a small request leaves at once instead of waiting for an
  // acknowledgement, which would show up in the round-trip times.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Sends one request and reads one whole response (by Content-Length).
bool round_trip(int fd, const std::string& req) {
  // With MSG_NOSIGNAL a closed peer makes send return an error instead of raising SIGPIPE, which
  // would end the process. A short send counts as a failure too.
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return false;
  std::string buf;
  char chunk[65536];
  for (;;) {
    // TCP keeps no message boundaries, so one response may arrive in several pieces; buf collects
    // them and both tests run again after each piece. Zero means the peer closed early.
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    auto end = buf.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto at = buf.find("Content-Length: ");
    // The 16 skips "Content-Length: ", and stoul stops at the carriage return after the digits. A
    // response without this exact header counts as having no body.
    size_t len = at == std::string::npos ? 0 : std::stoul(buf.substr(at + 16));
    // The 4 is the blank line's "\r\n\r\n". With end at 100 and a 15-byte body, the response is
    // complete at 119 bytes. The client sends its next request only after that, so no bytes of a
    // later response are mixed in.
    if (buf.size() >= end + 4 + len) return true;
  }
}

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  // Sorting makes the percentiles plain indexes: 200 samples give index 100 for p50 and 198 for
  // p99. Multiplying before dividing keeps the precision, and the index stays below the size for a
  // non-empty list.
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.SetItemsProcessed(static_cast<int64_t>(us.size()));
}

void run_client(benchmark::State& state, uint16_t port, const std::string& req) {
  int fd = connect_to(port);
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!round_trip(fd, req)) {
      state.SkipWithError("no answer");
      // Leaves by break rather than return, so the socket is still closed and the samples taken so
      // far are reported.
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  ::close(fd);
  report(state, us);
}

std::string health_request() { return "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

void BM_ApiHealth(benchmark::State& state) {
  tw::api::ApiServerSlot slot;
  if (!tw::api::start_api_server(slot, 0, kKey, nullptr)) return state.SkipWithError("start");
  run_client(state, tw::api::api_server_state(slot)->port, health_request());
  tw::api::stop_api_server(slot);
}
BENCHMARK(BM_ApiHealth)->UseRealTime();

MHD_Result echo(void*, MHD_Connection* c, const char*, const char*, const char*, const char*, size_t* size, void** cls) {
  // The library calls this handler several times per request. *cls starts null for each request,
  // so the first call only marks it, with any non-null pointer, and the answer waits for a later
  // call.
  if (!*cls) {
    *cls = c;
    return MHD_YES;
  }
  // Setting the size to zero tells the library that the upload data was consumed; the reply is
  // queued on the call that brings none.
  if (*size) {
    *size = 0;
    return MHD_YES;
  }
  static const char kBody[] = "{\"status\":\"ok\"}";
  // PERSISTENT means the library neither copies nor frees the buffer, hence the static array. The
  // minus 1 drops the terminating null, leaving 15 bytes.
  MHD_Response* r = MHD_create_response_from_buffer(sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
  MHD_Result q = MHD_queue_response(c, 200, r);
  // Gives up only this function's reference; the queued response holds its own until it is sent.
  MHD_destroy_response(r);
  return q;
}

void BM_PlainEchoHealth(benchmark::State& state) {
  // Without an internal-thread flag the daemon serves nothing by itself; the loop thread below has
  // to call MHD_run_wait.
  MHD_Daemon* d = MHD_start_daemon(MHD_USE_EPOLL, 0, nullptr, nullptr, echo, nullptr, MHD_OPTION_END);
  if (!d) return state.SkipWithError("start");
  uint16_t port = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)->port;
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) MHD_run_wait(d, 250);
  });
  run_client(state, port, health_request());
  // The loop looks at the flag between waits of at most 250 ms. The join comes before
  // MHD_stop_daemon because the thread still uses the daemon until it ends.
  stop = true;
  loop.join();
  MHD_stop_daemon(d);
}
BENCHMARK(BM_PlainEchoHealth)->UseRealTime();

const char* kFile = TW_DEV_SOURCE_DIR "/resources/demo.pdf";

std::string read_all(const char* path) {
  std::string s;
  if (FILE* f = std::fopen(path, "rb")) {
    char b[65536];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
    std::fclose(f);
  }
  return s;
}

void BM_ApiDetect(benchmark::State& state) {
  std::string pdf = read_all(kFile);
  if (pdf.empty()) return state.SkipWithError("no demo letter");
  tw::api::ApiServerSlot slot;
  if (!tw::api::start_api_server(slot, 0, kKey, nullptr)) return state.SkipWithError("start");
  std::string body = R"({"pdfB64":")" + tw::api::encode_base64(pdf) + R"(","options":{"regexOnly":true}})";
  // The whole request is built once before the loop, so reading and encoding the file are not
  // timed. Base64 text needs no JSON escaping, so it can sit directly between the quotes.
  std::string req = "POST /api/v1/detect HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kKey +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  run_client(state, tw::api::api_server_state(slot)->port, req);
  tw::api::stop_api_server(slot);
}
BENCHMARK(BM_ApiDetect)->UseRealTime()->Unit(benchmark::kMillisecond);

// The headless tool on the same file: one process start, parse_pdf, then detect.
void BM_HeadlessDetect(benchmark::State& state) {
  // The shell pipeline starts the tool twice: Python takes "ok" from the first output line and
  // wraps it in the detect command for the second start. Each sample therefore also covers the
  // shell, Python and the temporary folder.
  std::string cmd = std::string("d=$(mktemp -d) && printf '%s\\n' '{\"cmd\":\"parse_pdf\",\"args\":{\"path\":\"") + kFile +
                    "\"}}' > $d/in && VX_DATA_DIR=$d " TW_DEV_TOOLS_DIR "/vx-invoke < $d/in 2>/dev/null | "
                    "python3 -c 'import json,sys; p=json.loads(sys.stdin.readline())[\"ok\"]; "
                    "print(json.dumps({\"cmd\":\"detect\",\"args\":{\"parsed\":p,\"options\":{\"regexOnly\":True}}}))' "
                    "> $d/in2 && VX_DATA_DIR=$d " TW_DEV_TOOLS_DIR "/vx-invoke < $d/in2 >/dev/null 2>&1; rm -rf $d";
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("headless tool failed");
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  report(state, us);
}
// Five samples put p50 at index 2 and p99 at index 4 (5 * 99 / 100), which is the slowest run.
BENCHMARK(BM_HeadlessDetect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
