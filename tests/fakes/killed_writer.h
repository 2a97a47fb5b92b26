#pragma once
// Runs writers in forked processes and kills them with SIGKILL, either inside
// a chosen file replacement by construction (the store's write-step hook
// reports that the writer has reached the chosen step of its chosen
// replacement and holds it there until the kill) or at a random moment.
#include "store/store.h"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarv::fakes {

struct StopAt {
  int replacement = 0;  // counted from 0 over the writer's replace_file calls
  store::WriteStep step = store::WriteStep::Written;
};

struct WriterRound {
  // Runs in the child and may write lines to report_fd; it should end by
  // itself only after far more work than a round needs.
  std::function<void(int report_fd)> writer;
  // Set: killed once held there (a failure when it ends first). None: killed
  // after `ready_lines` report lines and a pause of `delay`.
  std::optional<StopAt> at;
  std::size_t ready_lines = 1;
  std::chrono::microseconds delay{0};
};

// Runs the rounds side by side, one process each (so they must not share
// files), so that the kernel's time to tear a process down overlaps. Answers,
// per round, the report lines written before the kill.
std::vector<std::expected<std::string, std::string>> kill_writers(const std::vector<WriterRound>& rounds);

}  // namespace tarv::fakes
