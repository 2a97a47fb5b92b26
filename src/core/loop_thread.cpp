/*
 * Keeps a per-thread flag marking the event loop thread. expect_may_block aborts in debug builds
 * when that thread is about to block, and does nothing in release builds.
 */
#include "core/loop_thread.h"

#include <cstdio>
#include <cstdlib>

namespace tarv {

namespace {
thread_local bool t_event_loop = false;
}

void mark_event_loop_thread(bool running_loop) { t_event_loop = running_loop; }

bool on_event_loop_thread() { return t_event_loop; }

void expect_may_block(std::string_view what) {
#ifndef NDEBUG
  if (!t_event_loop) return;
  std::fprintf(stderr, "fatal: the event loop thread is about to wait for %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::fflush(stderr);
  std::abort();
#else
  (void)what;
#endif
}

}  // namespace tarv
