/*
 * Merges SIGINT, SIGTERM, directory changes and one caller descriptor into a single blocking wait.
 * Start blocks the stop signals so they queue on a signalfd instead of ending the process, then
 * opens a nonblocking inotify watch on the directory. Wait polls these along with the optional
 * descriptor. When inotify is readable, ReadEvents drains it until EAGAIN and sorts the names into
 * added, changed and removed.
 */
#include "spoolship/dir_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/fs/filesystem.h"

namespace spoolship {
namespace {

// The stop signals that the process takes: those its parent did not have it ignore.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction current;
    // A signal whose action is SIG_IGN is left out of the set, so it stays ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<DirWatch>, base::Error> DirWatch::Start(const std::string& dir) {
  std::unique_ptr<DirWatch> watch(new DirWatch());
  const sigset_t stop = stopSignals();
  // A signalfd receives only signals that are blocked; without the block, the default action would
  // end the process.
  if (::sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) return std::unexpected(base::SyscallError("sigprocmask", errno));
  watch->signals_ = base::UniqueFd(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!watch->signals_.valid()) return std::unexpected(base::SyscallError("signalfd", errno));
  watch->inotify_ = base::UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch->inotify_.valid()) return std::unexpected(base::SyscallError("inotify_init1", errno));
  // A new queue file is renamed into place (IN_MOVED_TO); records are appended (IN_MODIFY).
  const uint32_t mask = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
  if (::inotify_add_watch(watch->inotify_.get(), dir.c_str(), mask) < 0) {
    return std::unexpected(base::PathError("inotify_add_watch", dir, errno));
  }
  return watch;
}

[[nodiscard]] std::expected<DirEvents, base::Error> DirWatch::Wait(int other_fd,
                                                                   std::optional<std::chrono::milliseconds> timeout) {
  struct pollfd fds[3] = {{signals_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}, {other_fd, POLLIN, 0}};
  // Clamps the timeout to between 0 and INT_MAX ms for poll; nullopt gives -1, which means no
  // bound. For example, -5 ms becomes 0, and poll returns at once.
  const int wait_ms =
      timeout ? static_cast<int>(std::min<int64_t>(std::max<int64_t>(timeout->count(), 0), INT_MAX)) : -1;
  // On EINTR the revents stay zero, and an empty DirEvents is returned.
  if (::poll(fds, other_fd >= 0 ? 3 : 2, wait_ms) < 0 && errno != EINTR) {
    return std::unexpected(base::SyscallError("poll", errno));
  }
  DirEvents events;
  events.stop = fds[0].revents & POLLIN;
  // With other_fd below 0, poll watches only the first two descriptors.
  events.woken = other_fd >= 0 && (fds[2].revents & POLLIN);
  if (fds[1].revents & POLLIN) {
    if (base::Error err = ReadEvents(events)) return std::unexpected(err);
  }
  return events;
}

base::Error DirWatch::ReadEvents(DirEvents& events) {
  alignas(struct inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return {};
      return base::SyscallError("read inotify", errno);
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // Each record is the fixed header followed by len bytes of NUL-padded name.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) events.overflow = true;
      // Events on the directory itself, such as a queue overflow, carry no name.
      if (event->len == 0) continue;
      std::string name(event->name);  // NUL-padded
      // A mask that matches several kinds is counted once, with added checked first.
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        events.added.push_back(std::move(name));
      } else if (event->mask & IN_MODIFY) {
        events.changed.push_back(std::move(name));
      } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
        events.removed.push_back(std::move(name));
      }
    }
  }
}

}  // namespace spoolship
