// Running a command under a context and collecting a bounded amount of its standard output.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "utils/context.h"

namespace utils {

// A member of CollectOutputContext's error when the command wrote more than it may.
extern const base::Error StdoutLimitExceeded;  // "subprocess stdout exceeded limit"

// What CollectOutputContext needs of a child command.
class ContextCmd {
 public:
  virtual ~ContextCmd() = default;
  // Stops the started process at once; does nothing before Start, and ignores failures.
  virtual void Kill() = 0;
  // Starts the process; fails when the context has already ended.
  virtual base::Error Start() = 0;
  // The read end of a pipe connected to the process's standard output. Must be called
  // before Start; the stream belongs to the command and lives as long as it.
  [[nodiscard]] virtual std::expected<base::Reader*, base::Error> StdoutPipe() = 0;
  // Waits for the process to end and releases what it holds. A non-zero exit status or a
  // death by a signal is an error ("exit status 1", "signal: killed").
  virtual base::Error Wait() = 0;
};

// Makes the command that CollectOutputContext runs: (context, name, arguments).
using CommandFactory =
    std::function<std::unique_ptr<ContextCmd>(Context&, const std::string&, const std::vector<std::string>&)>;

// The standard command: name is looked up along $PATH unless it holds a "/"; the child has
// this process's environment and working directory, and the null device as its standard
// input and error. When the context ends before the process does, the process is killed with
// SIGKILL. A command that is destroyed without having been waited for is killed and waited for.
std::unique_ptr<ContextCmd> newContextCmd(Context& ctx, const std::string& name, const std::vector<std::string>& args);

// The factory CollectOutputContext uses; newContextCmd unless replaced (before any call).
extern CommandFactory commandFactory;

struct [[nodiscard]] CollectedOutput {
  std::string output;
  base::Error err;
};

// Runs name with args through commandFactory and collects at most maxBytes bytes of its
// standard output. When it writes more, it is killed, the output is cut to maxBytes bytes and
// the error holds StdoutLimitExceeded. The error joins, in this order, StdoutLimitExceeded,
// a read error, the wait error and the context's error; the output is given also with an
// error. At most maxBytes bytes are ever kept; the rest is read and thrown away.
CollectedOutput CollectOutputContext(Context& ctx, int64_t maxBytes, const std::string& name,
                                     const std::vector<std::string>& args);

}  // namespace utils
