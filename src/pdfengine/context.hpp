// The engine context of the calling thread. Every binding operation runs on it; callers
// outside the binding rarely need it, but may call it to set a thread up early.
#pragma once

#include "pdfengine/handles.hpp"

namespace tw::pdf {

// The calling thread's engine context, cloned from the process-wide base context on the
// thread's first call and dropped when the thread ends. Never null: a thread that cannot
// get a context cannot do any engine work, so the process stops with
// "failed to new fz_context".
fz_context* current_context();

// Drops every cached resource (decoded images, fonts) that nothing uses at the moment,
// from the calling thread's cache: the one all threads share, or that of the thread's
// private engine while one is set. Only a cache: whoever needs an entry again decodes it
// again.
void drop_unused_cache();

// For its lifetime, the calling thread works on an engine context of its own that no
// other thread shares: the engine then takes no locks, which it otherwise does several
// times per character (font references, glyph advances) and which cost a text
// extraction about a tenth of its time. Every engine object made under it must be
// dropped before it ends and must never reach another thread. When the context cannot
// be made, the thread's shared one is used as before.
class PrivateEngine {
 public:
  PrivateEngine();
  ~PrivateEngine();
  PrivateEngine(const PrivateEngine&) = delete;
  PrivateEngine& operator=(const PrivateEngine&) = delete;

 private:
  fz_context* ctx_ = nullptr;
  fz_context* outer_ = nullptr;
};

}  // namespace tw::pdf
