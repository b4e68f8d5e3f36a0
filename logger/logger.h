// The process logger: human-readable lines on standard error, one per entry, thinned out when
// the same entry repeats many times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace logger {

enum class Level : int8_t { kDebug = -1, kInfo = 0, kWarn = 1, kError = 2, kDPanic = 3, kPanic = 4, kFatal = 5 };

// "DEBUG", "INFO", "WARN", "ERROR", "DPANIC", "PANIC", "FATAL".
std::string_view LevelText(Level level);

struct Field {
  std::string key;
  std::string value;
};

struct LoggerSettings {
  bool debug = false;  // caller before the message, nothing sampled
  Level min_level = Level::kInfo;
  int sample_first = 25;       // entries of one level and message let through per second...
  int sample_thereafter = 25;  // ...and after them only every this-many-th
};

// Writes "TIME\tLEVEL\tMESSAGE[\tFIELDS]\n" (TIME as 2006-01-02T15:04:05.000+0100 in local
// time, FIELDS as {"key": "value", "k2": "v2"}), in debug mode with the caller
// (dir/file.cpp:12) before the message. Outside debug mode, per second and per level and
// message, the first sample_first entries are written, then only every sample_thereafter-th.
// Safe to use from several threads.
class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The outputs must outlive the logger, except those it is given to own.
  Logger(
      LoggerSettings settings, std::vector<base::Writer*> outputs,
      Clock clock = [] { return std::chrono::system_clock::now(); },
      std::vector<std::unique_ptr<base::Writer>> owned = {});

  void Log(Level level, std::string_view message, const std::vector<Field>& fields = {},
           std::source_location where = std::source_location::current());
  void Info(std::string_view message, const std::vector<Field>& fields = {},
            std::source_location where = std::source_location::current()) {
    Log(Level::kInfo, message, fields, where);
  }
  void Error(std::string_view message, const std::vector<Field>& fields = {},
             std::source_location where = std::source_location::current()) {
    Log(Level::kError, message, fields, where);
  }

  const LoggerSettings& settings() const { return settings_; }

 private:
  bool Sampled(Level level, std::string_view message, int64_t second);

  const LoggerSettings settings_;
  const std::vector<base::Writer*> outputs_;
  const Clock clock_;
  const std::vector<std::unique_ptr<base::Writer>> owned_;
  std::mutex mu_;
  int64_t sample_second_ = INT64_MIN;
  std::map<std::pair<Level, std::string>, int64_t> seen_this_second_;
};

// Builds a logger: the minimum level is debug in debug mode, else level when it is 0 to 5 and
// info otherwise; sampling counts below 1 become 25; outputs are "stderr", "stdout" or file
// paths (appended to), "stderr" when the list is empty. Fails when a file cannot be opened.
[[nodiscard]] std::expected<std::unique_ptr<Logger>, base::Error> CreateLogger(bool debug,
                                                                               std::vector<std::string> outputs,
                                                                               int8_t level, int sample_first,
                                                                               int sample_thereafter);

// The process logger, built on first use with debug off, "stderr", level info and the
// default sampling.
Logger& Global();

}  // namespace logger
