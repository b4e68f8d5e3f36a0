// Waiting, without polling, for the gateway directory to change, for the transport to have
// news and for the request to stop: inotify on the directory, SIGINT and SIGTERM through a
// signalfd, and the transport's descriptor.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace spoolship {

struct DirEvents {
  bool stop = false;                 // SIGINT or SIGTERM came
  bool woken = false;                // the other descriptor is readable
  bool overflow = false;             // events were lost: look at every entry again
  std::vector<std::string> added;    // names created or moved in
  std::vector<std::string> changed;  // names written to
  std::vector<std::string> removed;  // names removed or moved away
};

class DirWatch {
 public:
  // Watches dir. From here on SIGINT and SIGTERM no longer end the process but wake Wait;
  // one that the parent had ignored stays ignored. Call it before any thread starts, so that
  // every thread keeps the signals blocked.
  [[nodiscard]] static std::expected<std::unique_ptr<DirWatch>, base::Error> Start(const std::string& dir);

  // Blocks until something happens, or timeout passes (nullopt: no bound); other_fd < 0
  // is not watched.
  [[nodiscard]] std::expected<DirEvents, base::Error> Wait(int other_fd,
                                                           std::optional<std::chrono::milliseconds> timeout);

 private:
  DirWatch() = default;
  base::Error ReadEvents(DirEvents& events);

  base::UniqueFd inotify_;
  base::UniqueFd signals_;
};

}  // namespace spoolship
