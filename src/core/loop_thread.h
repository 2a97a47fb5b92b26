#pragma once
// The thread that runs the event loop may block on nothing but that loop: a
// wait there for other work can end only when the loop runs again. Shells
// mark their loop thread; code about to block calls expect_may_block, which
// in debug builds ends the process loudly when called on that thread.
#include <string_view>

namespace tarv {

// Marks (or unmarks) the calling thread as the one running the event loop.
void mark_event_loop_thread(bool running_loop = true);
bool on_event_loop_thread();

// Debug builds: aborts with `what` in the message on the loop thread.
void expect_may_block(std::string_view what);

}  // namespace tarv
