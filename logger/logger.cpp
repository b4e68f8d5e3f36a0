/*
 * Formats log entries as tab-separated lines and writes each line to every output, thinning
 * repeats per second. Log filters by level, then builds the whole line from the clock, level,
 * optional caller, message and fields. Only then does it take mu_ and ask Sampled whether this
 * level and message may still pass in the current second. CreateLogger turns raw options into
 * LoggerSettings and opens each output with OpenOutput. It hands the logger raw pointers to write
 * through and the unique_ptrs that keep those writers alive for the logger's lifetime. Global
 * builds one such logger on first use.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "base/format.h"
#include "base/fs/filesystem.h"
#include "base/json/json.h"
#include "base/path.h"

namespace logger {

// Only a value outside the seven named levels, which can come only from a cast, falls through to
// "UNKNOWN".
std::string_view LevelText(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
    case Level::kDPanic:
      return "DPANIC";
    case Level::kPanic:
      return "PANIC";
    case Level::kFatal:
      return "FATAL";
  }
  return "UNKNOWN";
}

namespace {

// 2006-01-02T15:04:05.000+0100, or ...Z in UTC.
std::string LocalTimestamp(std::chrono::system_clock::time_point t) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  time_t seconds = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  // Milliseconds within the second. Flooring keeps this in 0..999 before the epoch too: -1500 ms
  // floors to -2 s, leaving 500.
  int millis = static_cast<int>(since_epoch.count() - int64_t{seconds} * 1000);
  struct tm tm;
  localtime_r(&seconds, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  out += base::Sprintf(".%03d", millis);
  // tm_gmtoff is the local offset east of UTC in seconds. 5400 gives +0130 (5400/3600 = 1, 90 % 60
  // = 30), and -18000 gives -0500.
  long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return out + base::Sprintf("%s%02d%02d", std::string(1, sign), offset / 3600, offset / 60 % 60);
}

// The caller in short form: the file's last directory and name, then the line.
std::string ShortCaller(const std::source_location& where) {
  std::string file = where.file_name();
  std::string dir = base::BaseName(base::DirName(file));
  return base::Sprintf("%s/%s:%d", dir, base::BaseName(file), static_cast<long>(where.line()));
}

// Keys and values are both written as escaped JSON strings, in the given order and with duplicates
// kept, e.g. {"path": "/var/x", "error": "..."}.
std::string FieldsObject(const std::vector<Field>& fields) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    base::AppendJsonString(out, fields[i].key);
    out += ": ";
    base::AppendJsonString(out, fields[i].value);
  }
  return out + "}";
}

}  // namespace

Logger::Logger(LoggerSettings settings, std::vector<base::Writer*> outputs, Clock clock,
               std::vector<std::unique_ptr<base::Writer>> owned)
    : settings_(settings), outputs_(std::move(outputs)), clock_(std::move(clock)), owned_(std::move(owned)) {}

// Mutates sample_second_ and the counts, so it runs only under mu_, as Log calls it.
bool Logger::Sampled(Level level, std::string_view message, int64_t second) {
  if (settings_.debug) return true;
  // Only the current second's counts matter, so the table never outgrows one second's entries.
  if (second != sample_second_) {
    sample_second_ = second;
    seen_this_second_.clear();
  }
  // The key is the level and message text only, so the same message with different fields shares
  // one count.
  int64_t n = ++seen_this_second_[{level, std::string(message)}];
  if (n <= settings_.sample_first) return true;
  // With 25 and 25, entries 1 to 25 pass, then only 50, 75 and 100, where (n - 25) % 25 is 0.
  return (n - settings_.sample_first) % settings_.sample_thereafter == 0;
}

void Logger::Log(Level level, std::string_view message, const std::vector<Field>& fields, std::source_location where) {
  // Entries below the minimum are dropped before the clock is read and are never counted for
  // sampling.
  if (level < settings_.min_level) return;
  auto now = clock_();
  int64_t second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = LocalTimestamp(now) + "\t" + std::string(LevelText(level)) + "\t";
  if (settings_.debug) line += ShortCaller(where) + "\t";
  line += message;
  if (!fields.empty()) line += "\t" + FieldsObject(fields);
  line += "\n";

  // The line is formatted outside the lock. The sampling check and the writes happen together
  // under it, so the counts and the order of lines agree across threads.
  std::lock_guard lock(mu_);
  if (!Sampled(level, message, second)) return;
  // A logger has nowhere else to report its own failed writes.
  for (base::Writer* out : outputs_) base::WriteAll(*out, line).IgnoreError();
}

namespace {

// An output file, open as long as its logger.
class AppendFileWriter : public base::Writer {
 public:
  explicit AppendFileWriter(std::unique_ptr<base::File> file) : file_(std::move(file)) {}
  base::IoResult Write(std::string_view data) override { return file_->Write(data); }

 private:
  std::unique_ptr<base::File> file_;
};

// Only the exact names "stderr" and "stdout" map to those descriptors. Any other name is a path
// opened write-only in append mode and created with mode 0644 when absent. An open failure is
// wrapped as "open log output: ...".
[[nodiscard]] std::expected<std::unique_ptr<base::Writer>, base::Error> OpenOutput(const std::string& name) {
  if (name == "stderr") return std::make_unique<base::FdWriter>(STDERR_FILENO);
  if (name == "stdout") return std::make_unique<base::FdWriter>(STDOUT_FILENO);
  auto file = base::OsFileSystem().OpenFile(name, base::kWriteOnly | base::kCreate | base::kAppend, 0644);
  if (!file) return std::unexpected(base::Errorf("open log output: %w", file.error()));
  return std::make_unique<AppendFileWriter>(std::move(*file));
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<Logger>, base::Error> CreateLogger(bool debug,
                                                                               std::vector<std::string> outputs,
                                                                               int8_t level, int sample_first,
                                                                               int sample_thereafter) {
  LoggerSettings settings;
  settings.debug = debug;
  if (debug) {
    settings.min_level = Level::kDebug;
  } else if (level >= 0 && level <= 5) {
    settings.min_level = static_cast<Level>(level);
  }
  settings.sample_first = sample_first < 1 ? 25 : sample_first;
  settings.sample_thereafter = sample_thereafter < 1 ? 25 : sample_thereafter;
  if (outputs.empty()) outputs.push_back("stderr");
  std::vector<base::Writer*> writers;
  std::vector<std::unique_ptr<base::Writer>> owned;
  for (const std::string& name : outputs) {
    auto writer = OpenOutput(name);
    // The first output that fails aborts the whole build, and writers already opened are destroyed
    // with owned.
    if (!writer) return std::unexpected(writer.error());
    // The raw pointer is taken before the unique_ptr moves into owned. Moving a unique_ptr leaves
    // the pointed-to writer where it is, so the pointer stays valid.
    writers.push_back(writer->get());
    owned.push_back(std::move(*writer));
  }
  return std::make_unique<Logger>(
      settings, std::move(writers), [] { return std::chrono::system_clock::now(); }, std::move(owned));
}

Logger& Global() {
  // Building on "stderr" cannot fail.
  static Logger* global = CreateLogger(false, {"stderr"}, 0, 0, 0)->release();
  // The logger is released from its unique_ptr and never deleted, so it stays usable until the
  // process ends. The function-local static makes concurrent first calls build it once.
  return *global;
}

}  // namespace logger
