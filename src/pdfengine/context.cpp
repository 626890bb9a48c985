// Base context (one per process, never dropped) and the per-thread clones.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "pdfengine/internal/engine.hpp"
#include "pdfengine/limits.hpp"
#include "pdfengine/system_fonts.hpp"

namespace tw::pdf {
namespace {

// The engine's three lock slots: allocator, font rasteriser, glyph cache.
std::array<std::mutex, FZ_LOCK_MAX> g_engine_locks;

void lock_slot(void*, int n) { g_engine_locks[static_cast<size_t>(n)].lock(); }
void unlock_slot(void*, int n) { g_engine_locks[static_cast<size_t>(n)].unlock(); }

fz_locks_context g_locks = {nullptr, lock_slot, unlock_slot};

// The engine prints warnings such as the missing ICC support to the console unless told
// not to; the binding reports failures as values only.
void quiet(void*, const char*) {}

// ---- the engine's allocator: counted, and bounded by the thread's limits ----------

// Engine bytes in use over all threads; each block carries its size in front of it.
std::atomic<size_t> g_in_use{0};
// Engine bytes this thread allocated less those it freed, whoever allocated them.
thread_local int64_t t_net_bytes = 0;
thread_local EngineLimits::State* t_limits = nullptr;

struct alignas(16) BlockHeader {
  size_t size;
};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool refused(size_t adding) {
  EngineLimits::State* l = t_limits;
  if (!l) return false;
  if (l->hit != LimitHit::None) return true;
  if (now_ns() > l->deadline_ns) {
    l->hit = LimitHit::Time;
    return true;
  }
  if (g_in_use.load(std::memory_order_relaxed) + adding > l->limit_bytes) {
    l->hit = LimitHit::Memory;
    return true;
  }
  if (t_net_bytes > l->thread_limit_bytes - static_cast<int64_t>(std::min<size_t>(adding, INT64_MAX / 2))) {
    l->hit = LimitHit::Memory;
    l->thread_memory_hit = true;
    return true;
  }
  return false;
}

void* counted_malloc(void*, size_t size) {
  if (refused(size)) return nullptr;
  auto* h = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (!h) return nullptr;
  h->size = size;
  g_in_use.fetch_add(size, std::memory_order_relaxed);
  t_net_bytes += static_cast<int64_t>(size);
  return h + 1;
}

void counted_free(void*, void* p) {
  if (!p) return;
  auto* h = static_cast<BlockHeader*>(p) - 1;
  g_in_use.fetch_sub(h->size, std::memory_order_relaxed);
  t_net_bytes -= static_cast<int64_t>(h->size);
  std::free(h);
}

void* counted_realloc(void* user, void* old, size_t size) {
  if (!old) return counted_malloc(user, size);
  if (size == 0) {
    counted_free(user, old);
    return nullptr;
  }
  auto* h = static_cast<BlockHeader*>(old) - 1;
  const size_t before = h->size;
  if (size > before && refused(size - before)) return nullptr;
  auto* n = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size));
  if (!n) return nullptr;
  n->size = size;
  g_in_use.fetch_add(size, std::memory_order_relaxed);
  g_in_use.fetch_sub(before, std::memory_order_relaxed);
  t_net_bytes += static_cast<int64_t>(size) - static_cast<int64_t>(before);
  return n + 1;
}

fz_alloc_context g_alloc = {nullptr, counted_malloc, counted_realloc, counted_free};

std::mutex g_base_mutex;  // guards cloning of g_base
fz_context* g_base = nullptr;

// `locks` null: a context no other thread will ever share (the engine then locks nothing).
fz_context* create_context(fz_locks_context* locks) {
  fz_context* ctx = fz_new_context(&g_alloc, locks, FZ_STORE_DEFAULT);
  if (!ctx) return nullptr;
  volatile bool ok = true;
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
  }
  fz_catch(ctx) { ok = false; }
  if (!ok) {
    fz_drop_context(ctx);
    return nullptr;
  }
  install_system_font_callbacks(ctx);
  return ctx;
}

fz_context* base_context() {
  static fz_context* base = [] {
    g_base = create_context(&g_locks);
    return g_base;
  }();
  return base;
}

struct ThreadContext {
  fz_context* ctx = nullptr;
  // Set while a `PrivateEngine` of this thread is alive; the clone in `ctx` waits.
  fz_context* private_ctx = nullptr;
  ~ThreadContext() {
    if (ctx) fz_drop_context(ctx);
  }
};

thread_local ThreadContext t_context;

// Content interpretation that never allocates is invisible to the allocator's check;
// the engine polls a cookie instead, and this thread sets it once the deadline of the
// thread that runs the content has passed. Started on first use, stopped at exit.
class Watchdog {
 public:
  // The thread is woken only for a deadline before its next look: every page's text is
  // read under a watched cookie, and waking it for each one cost two thread switches a
  // page while the deadline lay seconds ahead.
  void watch(fz_cookie* cookie, int64_t deadline_ns) {
    bool sooner = false;
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
      watched_.push_back({cookie, deadline_ns});
      sooner = deadline_ns < next_look_ns_;
      if (sooner) changed_ = true;
    }
    if (sooner) wake_.notify_one();
  }
  void forget(fz_cookie* cookie) {
    std::lock_guard lock(mutex_);
    std::erase_if(watched_, [&](const Watched& w) { return w.cookie == cookie; });
  }

 private:
  struct Watched {
    fz_cookie* cookie;
    int64_t deadline_ns;
  };

  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      const int64_t now = now_ns();
      int64_t next = std::numeric_limits<int64_t>::max();
      for (const Watched& w : watched_) {
        // The engine reads the flag without locking, as the cookie is meant to be used.
        if (now >= w.deadline_ns)
          __atomic_store_n(&w.cookie->abort, 1, __ATOMIC_RELAXED);
        else
          next = std::min(next, w.deadline_ns);
      }
      changed_ = false;
      const int64_t wait = std::min<int64_t>(next - now, std::chrono::duration_cast<std::chrono::nanoseconds>(kPoll).count());
      next_look_ns_ = now + wait;
      wake_.wait_for(lock, stop, std::chrono::nanoseconds(wait), [&] { return changed_; });
      next_look_ns_ = 0;
    }
  }

  static constexpr std::chrono::milliseconds kPoll{250};
  std::mutex mutex_;  // guards watched_, changed_, next_look_ns_ and the start of thread_
  std::condition_variable_any wake_;
  std::vector<Watched> watched_;
  bool changed_ = false;
  // When the thread looks next on its own; 0 while it is looking (or not started).
  int64_t next_look_ns_ = 0;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

Watchdog& watchdog() {
  static Watchdog w;
  return w;
}

// No limit grants more than the ceiling, so a longer span needs no representation.
int64_t to_ns(std::chrono::milliseconds d) {
  const auto capped = std::clamp<std::chrono::milliseconds>(d, std::chrono::milliseconds(0), kOperationTimeCeiling);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(capped).count();
}

}  // namespace

EngineLimits::EngineLimits(std::chrono::milliseconds time, size_t memory_bytes, MemoryScope scope) : outer_(t_limits) {
  const size_t in_use = g_in_use.load(std::memory_order_relaxed);
  state_.start_ns = now_ns();
  state_.deadline_ns = state_.start_ns + to_ns(time);
  if (scope == MemoryScope::Process) {
    state_.limit_bytes = memory_bytes > std::numeric_limits<size_t>::max() - in_use
                             ? std::numeric_limits<size_t>::max()
                             : in_use + memory_bytes;
  } else {
    state_.limit_bytes = std::numeric_limits<size_t>::max();
    const int64_t room = static_cast<int64_t>(std::min<size_t>(memory_bytes, INT64_MAX / 4));
    state_.thread_limit_bytes = t_net_bytes > INT64_MAX / 2 ? INT64_MAX : t_net_bytes + room;
  }
  if (outer_) {
    if (outer_->thread_limit_bytes <= state_.thread_limit_bytes) {
      state_.thread_limit_bytes = outer_->thread_limit_bytes;
      state_.inherited_thread_memory = outer_->thread_limit_bytes != INT64_MAX;
    }
    if (outer_->deadline_ns <= state_.deadline_ns) {
      state_.deadline_ns = outer_->deadline_ns;
      state_.inherited_deadline = true;
    }
    if (outer_->limit_bytes <= state_.limit_bytes) {
      state_.limit_bytes = outer_->limit_bytes;
      state_.inherited_memory = true;
    }
    state_.hit = outer_->hit;
  }
  state_.outer = outer_;
  t_limits = &state_;
}

EngineLimits::~EngineLimits() {
  // A bound taken over from the outer limits is the outer work's bound too.
  if (outer_ && outer_->hit == LimitHit::None) {
    const bool inherited_bound = state_.thread_memory_hit ? state_.inherited_thread_memory : state_.inherited_memory;
    if ((state_.hit == LimitHit::Time && state_.inherited_deadline) || (state_.hit == LimitHit::Memory && inherited_bound)) {
      outer_->hit = state_.hit;
      outer_->thread_memory_hit = state_.thread_memory_hit;
    }
  }
  t_limits = outer_;
}

void EngineLimits::extend(std::chrono::milliseconds more) {
  int64_t ceiling = state_.start_ns + to_ns(kOperationTimeCeiling);
  if (outer_) ceiling = std::min(ceiling, outer_->deadline_ns);
  state_.deadline_ns = std::max(state_.deadline_ns, std::min(state_.deadline_ns + to_ns(more), ceiling));
  if (outer_ && state_.deadline_ns == outer_->deadline_ns) state_.inherited_deadline = true;
}

std::chrono::milliseconds EngineLimits::granted() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::nanoseconds(state_.deadline_ns - state_.start_ns));
}

LimitHit EngineLimits::hit() const { return state_.hit; }

SuspendedLimits::SuspendedLimits() : held_(t_limits), start_ns_(now_ns()) { t_limits = nullptr; }

SuspendedLimits::~SuspendedLimits() {
  const int64_t paused = now_ns() - start_ns_;
  // Start and deadline move together, so the ceiling counted from the start moves too.
  for (EngineLimits::State* l = held_; l; l = l->outer) {
    if (l->hit != LimitHit::None) continue;
    l->start_ns += paused;
    l->deadline_ns += paused;
  }
  t_limits = held_;
}

size_t engine_memory_in_use() { return g_in_use.load(std::memory_order_relaxed); }

void drop_unused_cache() { fz_empty_store(current_context()); }

PrivateEngine::PrivateEngine() : outer_(t_context.private_ctx) {
  ctx_ = create_context(nullptr);
  if (ctx_) t_context.private_ctx = ctx_;
}

PrivateEngine::~PrivateEngine() {
  if (!ctx_) return;
  t_context.private_ctx = outer_;
  fz_drop_context(ctx_);
}

fz_context* current_context() {
  if (t_context.private_ctx) return t_context.private_ctx;
  if (t_context.ctx) return t_context.ctx;
  fz_context* base = base_context();
  fz_context* clone = nullptr;
  if (base) {
    std::lock_guard<std::mutex> lock(g_base_mutex);
    clone = fz_clone_context(base);
  }
  if (!clone) {
    std::fputs("failed to new fz_context\n", stderr);
    std::abort();
  }
  // Clones share the base's warning setting through the shared context parts in some
  // releases but not in others; set it again so the clone is quiet too.
  fz_set_warning_callback(clone, quiet, nullptr);
  fz_set_error_callback(clone, quiet, nullptr);
  t_context.ctx = clone;
  return clone;
}

namespace detail {

WatchedCookie::WatchedCookie() {
  if (EngineLimits::State* l = t_limits) {
    if (l->hit != LimitHit::None) {
      cookie_.abort = 1;
      return;
    }
    watchdog().watch(&cookie_, l->deadline_ns);
    watched_ = true;
  }
}

WatchedCookie::~WatchedCookie() {
  if (watched_) watchdog().forget(&cookie_);
}

void WatchedCookie::check(fz_context* ctx) {
  if (!__atomic_load_n(&cookie_.abort, __ATOMIC_RELAXED)) return;
  if (EngineLimits::State* l = t_limits; l && l->hit == LimitHit::None) l->hit = LimitHit::Time;
  fz_throw(ctx, FZ_ERROR_ABORT, "page interpretation aborted: time limit reached");
}

int32_t map_engine_code(int code) {
  // MuPDF 1.21: MEMORY 1, GENERIC 2, SYNTAX 3, MINOR 4, TRYLATER 5, ABORT 6, REPAIRED 7.
  switch (code) {
    case FZ_ERROR_MEMORY: return kErrorSystem;
    case FZ_ERROR_GENERIC: return kErrorGeneric;
    case FZ_ERROR_SYNTAX: return kErrorSyntax;
    case FZ_ERROR_MINOR: return kErrorFormat;
    case FZ_ERROR_TRYLATER: return kErrorTryLater;
    case FZ_ERROR_ABORT: return kErrorAbort;
    case FZ_ERROR_REPAIRED: return kErrorRepaired;
    default: return kErrorGeneric;
  }
}

std::optional<MuPdfError> engine_call_raw(fz_context* ctx, EngineFn fn, void* arg) {
  volatile int code = 0;
  const char* volatile message = nullptr;
  fz_try(ctx) { fn(ctx, arg); }
  fz_catch(ctx) {
    code = fz_caught(ctx);
    message = fz_caught_message(ctx);
  }
  if (!message) return std::nullopt;
  return MuPdfError{map_engine_code(code), utf8_lossy(message)};
}

}  // namespace detail
}  // namespace tw::pdf
