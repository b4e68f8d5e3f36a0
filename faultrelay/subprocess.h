// Running the wrapped command as a child process while the hangup, interrupt, quit and
// termination signals sent to the reporter are passed on to it.
//
// The child runs in a process group of its own, so that a terminal's Ctrl-C reaches only the
// reporter, which decides to pass it on; it reads the null device. While a child exists the
// reporter does not die of SIGHUP, SIGINT, SIGQUIT or SIGTERM: the child gets them and its
// outcome becomes the reporter's exit code.
//
// Writers: a writer that has a descriptor (base::FdWriter over the reporter's own standard
// output or error) gets it handed to the child, which writes straight to it (and sees a
// terminal there if it is one). Any other writer is fed through a pipe as the output comes.
// So the start-up passes base::FdWriter(1) and base::FdWriter(2) where output only goes
// through (no report can be made), while the failure report hands over writers that keep a
// copy, whose output is therefore piped. One writer given for both streams gets both through
// one pipe, in the order the child wrote them.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/process/process.h"
#include "faultrelay/time_limit.h"

namespace faultrelay {

// The outcome of running a command: the exit code the reporter ends with and what went wrong.
struct [[nodiscard]] ExecResult {
  int code = 0;
  base::Error err;
  bool timed_out = false;  // the time limit passed: code 124, err "timed out after ..."
  // How the command ended, when it was started and waited for, and how long it ran.
  std::optional<base::ExitStatus> status{};
  bool core_dumped = false;
  std::chrono::nanoseconds duration{0};
};

class Command {
 public:
  virtual ~Command() = default;
  // Runs the command with its standard output and standard error going to the writers;
  // returns after it has ended and all its output has been handed over.
  virtual ExecResult Execute(base::Writer& stdoutWriter, base::Writer& stderrWriter) = 0;
  // A printable form of the command, for messages.
  virtual std::string String() const = 0;
};

// The operation that starts a child; base::Child::Start unless a test widens a window.
using ChildStarter = std::function<std::expected<base::Child, base::Error>(const base::ChildOptions&)>;

class Subprocess : public Command {
 public:
  // path is searched along $PATH when it holds no "/".
  Subprocess(std::string path, std::vector<std::string> args, ChildStarter start = base::Child::Start)
      : path_(std::move(path)), args_(std::move(args)), start_(std::move(start)) {}

  // Exit codes: 0 after exit status 0; the status s after a non-zero one, with "exit status s";
  // 128 + n after death by signal n, with "signal: NAME"; 255 with "failed to get subprocess
  // return code: ..." when neither can be learned; 1 when the child cannot be started, with
  // "start PATH: CAUSE", which is also written as a "faultrelay: " line to stderrWriter, or
  // when it exited with 0 but its output could not be delivered (the writer's error).
  ExecResult Execute(base::Writer& stdoutWriter, base::Writer& stderrWriter) override;

  // Puts the command under a time limit (see TimeLimit). When it passes, Execute gives 124
  // and "timed out after TEXT", also written as a "faultrelay: " line to stderrWriter, once
  // the command has ended. Without one the command may run for ever.
  void SetTimeLimit(TimeLimitOptions limit) { limit_ = std::move(limit); }

  // The program and its arguments, each double-quoted and escaped, between square brackets:
  // ["ls" "-l"].
  std::string String() const override;

 private:
  std::string path_;
  std::vector<std::string> args_;
  ChildStarter start_;
  std::optional<TimeLimitOptions> limit_;
};

Subprocess NewSubprocess(std::string path, std::vector<std::string> args);

}  // namespace faultrelay
