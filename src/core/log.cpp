/*
 * Writes log lines to one lazily built spdlog logger on stdout, in UTC with millisecond times,
 * flushing each Info-or-higher line. Every line is also mirrored to an optional test capture.
 */
#include "core/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace tarv::log {
namespace {

std::mutex capture_mutex;
Capture capture_fn;

std::shared_ptr<spdlog::logger> logger() {
  // A function-local static makes creation happen once, even under concurrent first calls; init()
  // just triggers it early.
  static std::shared_ptr<spdlog::logger> instance = [] {
    auto l = std::make_shared<spdlog::logger>("tarv", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    l->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %v", spdlog::pattern_time_type::utc);
    l->set_level(spdlog::level::info);
    l->flush_on(spdlog::level::info);
    return l;
  }();
  return instance;
}

constexpr std::string_view level_name(Level level) {
  switch (level) {
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a Level value outside the enum.
  return "INFO";
}

}  // namespace

void init() { (void)logger(); }

void write(Level level, std::string_view target, std::string_view message) {
  const auto spd = level == Level::Error  ? spdlog::level::err
                   : level == Level::Warn ? spdlog::level::warn
                                          : spdlog::level::info;
  logger()->log(spd, "[{}] [{}] {}", target, level_name(level), message);
  // The capture runs under capture_mutex, so it must not log itself; the mutex is not recursive.
  std::lock_guard lock(capture_mutex);
  if (capture_fn) capture_fn(level, target, message);
}

void set_capture(Capture capture) {
  std::lock_guard lock(capture_mutex);
  capture_fn = std::move(capture);
}

}  // namespace tarv::log
