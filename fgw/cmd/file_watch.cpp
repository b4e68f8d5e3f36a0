#include "fgw/cmd/file_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs/filesystem.h"
#include "base/path.h"

namespace spoolpeek {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The stop signals that the process takes: those its parent did not have it ignore.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM}) {
    struct sigaction current;
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<FileWatch>, base::Error> FileWatch::Start(const std::string& path, int fd,
                                                                                      const std::string& index_name) {
  std::unique_ptr<FileWatch> watch(new FileWatch());
  watch->inotify_ = base::UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch->inotify_.valid()) return std::unexpected(base::SyscallError("inotify_init1", errno));
  if (base::Error err = watch->Follow(path, fd)) return std::unexpected(err);
  if (!index_name.empty()) {
    // The gateway renames a new index into place, or rewrites it where it stands.
    const std::string dir = base::DirName(path);
    watch->index_name_ = index_name;
    watch->dir_watch_ = ::inotify_add_watch(watch->inotify_.get(), dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    if (watch->dir_watch_ < 0) return std::unexpected(base::PathError("inotify_add_watch", dir, errno));
  }

  const sigset_t stop = stopSignals();
  if (::sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) return std::unexpected(base::SyscallError("sigprocmask", errno));
  watch->signals_ = base::UniqueFd(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!watch->signals_.valid()) return std::unexpected(base::SyscallError("signalfd", errno));
  return watch;
}

base::Error FileWatch::Follow(const std::string& path, int fd) {
  if (file_watch_ >= 0) ::inotify_rm_watch(inotify_.get(), file_watch_);  // its events left are the old file's
  path_ = path;
  fd_ = fd;
  // Appends show as IN_MODIFY; an unlink, or a rename over the file, as IN_ATTRIB (its link
  // count falls), since this process keeps it open; a rename of the file as IN_MOVE_SELF.
  file_watch_ =
      ::inotify_add_watch(inotify_.get(), path.c_str(), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
  if (file_watch_ < 0) return base::PathError("inotify_add_watch", path, errno);
  // The watch is on what the path names now; the file that was opened may have been replaced
  // since.
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0) return base::PathError("stat", path, errno);
  replaced_ = ::stat(path.c_str(), &named) != 0 || !sameFile(opened, named);
  return {};
}

FileWatch::Event FileWatch::Gone() const {
  struct stat named;
  return ::stat(path_.c_str(), &named) == 0 ? Event::kReplaced : Event::kRemoved;
}

[[nodiscard]] std::expected<FileWatch::Event, base::Error> FileWatch::Wait() {
  if (replaced_) {
    replaced_ = false;
    return Event::kReplaced;
  }
  for (;;) {
    struct pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::SyscallError("poll", errno));
    }
    if (fds[1].revents & POLLIN) return Event::kStopped;
    if (!(fds[0].revents & POLLIN)) continue;

    alignas(struct inotify_event) char events[4096];
    const ssize_t n = ::read(inotify_.get(), events, sizeof events);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::unexpected(base::SyscallError("read inotify", errno));
    }
    uint32_t seen = 0;
    bool index_written = false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      if (event->wd == file_watch_) seen |= event->mask;
      if (event->wd == dir_watch_ && event->len > 0 && index_name_ == event->name) index_written = true;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
    if (seen & IN_MOVE_SELF) return Event::kRenamed;
    if (seen & (IN_ATTRIB | IN_DELETE_SELF | IN_IGNORED)) {
      struct stat opened;
      if (::fstat(fd_, &opened) != 0) return std::unexpected(base::PathError("stat", path_, errno));
      if (opened.st_nlink == 0) return Gone();
    }
    if (index_written) return Event::kIndexChanged;
    if (seen != 0) return Event::kChanged;
  }
}

}  // namespace spoolpeek
