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
// from the cache all threads share. Only a cache: whoever needs an entry again decodes it
// again.
void drop_unused_cache();

}  // namespace tw::pdf
