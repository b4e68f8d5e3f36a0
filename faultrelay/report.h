// Wrapped-command mode: run the command, pass its output through, and when it fails send one
// event with its text form, its exit code and what it wrote.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/io.h"
#include "faultrelay/hub.h"
#include "faultrelay/subprocess.h"

namespace faultrelay {

inline constexpr size_t kOutputChunkBytes = 8192;

// The event of a failure carries the kept copy of each output stream (see KeptOutput: the
// whole stream up to 112 KiB, else its head and tail), never more, so that the service can
// accept it however much the command wrote; the reporter's own streams get everything.
struct ReportErrorCommand {
  Hub& hub;
  Client& client;
  Command& command;
  base::Writer& stdoutWriter;  // the reporter's standard output
  base::Writer& stderrWriter;  // the reporter's standard error

  // Runs the command and returns its exit code; on any failure (a non-zero status, death by a
  // signal, a failed start, output that could not be passed on) first captures the event with
  // the message "Command ... returned non-zero code N,\n\t\tStderr: ...\n" ("Command ...
  // timed out after 90s,..." when its time limit passed, with what it wrote so far) and the kept
  // output as extras "stdout" and "stderr", chunked by splitOutput. Delivery does not matter.
  // When both writers are one open file (see SameOpenFile), the command writes both streams
  // through one pipe, so that their order is kept; the report then shows that one stream as
  // its standard error and as the extra "output".
  int Run();
};

// The run's facts as the report's tags, which the service can search: "duration_seconds"
// ("12.345"), and "ended": "exit" with "exit_code", "signal" with "signal" ("SIGSEGV") and
// "core_dumped" ("true" or "false"), "timeout" (with those of the signal or exit that
// followed), or "not started".
std::map<std::string, std::string> runFacts(const ExecResult& result);

// The text under prefix when it is at most size bytes (also when empty); otherwise cut into
// pieces of size bytes (the last may be shorter) at byte positions, keyed prefix_000,
// prefix_001, ... (more digits from the thousandth piece on). REQUIRES: size > 0.
std::map<std::string, std::string> splitOutput(std::string_view prefix, std::string_view text, size_t size);

}  // namespace faultrelay
