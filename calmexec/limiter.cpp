#include "calmexec/limiter.h"

#include "base/process.h"

namespace calmexec {

PreparedCommand NewPreparedCommand(std::vector<std::string> args) {
  PreparedCommand cmd;
  const std::string& name = args.front();
  if (name.find('/') != std::string::npos) {
    cmd.Path = name;
  } else if (auto found = base::LookPath(name)) {
    cmd.Path = *found;
  }
  cmd.Args = std::move(args);
  return cmd;
}

LimitResult noCommandGiven() { return {std::nullopt, base::Error::New("no command given")}; }

}  // namespace calmexec
