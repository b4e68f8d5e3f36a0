#include "utils/collect_output.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/fs/filesystem.h"
#include "base/process/capture.h"
#include "base/process/pipe.h"
#include "base/process/process.h"
#include "base/unique_fd.h"

namespace utils {

const base::Error StdoutLimitExceeded = base::Error::New("subprocess stdout exceeded limit");

CommandFactory commandFactory = newContextCmd;

namespace {

// The read end of a pipe; reads after Close fail instead of reaching a reused descriptor.
class PipeReader : public base::Reader {
 public:
  void Reset(base::UniqueFd fd) { fd_ = std::move(fd); }
  bool open() const { return fd_.valid(); }

  base::IoResult Read(std::span<char> buf) override {
    if (!fd_.valid()) return {0, base::Error::New("read |0: file already closed")};
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n > 0) return {static_cast<size_t>(n), {}};
      if (n == 0) return {0, base::ErrEOF};
      if (errno != EINTR) return {0, base::PathError("read", "|0", errno)};
    }
  }

  void Close() { fd_.Reset(); }

 private:
  base::UniqueFd fd_;
};

// The system calls themselves: glibc 2.36's <sys/pidfd.h> declares its wrappers without C
// linkage, so C++ code cannot link them. Kernels before 5.3 have no pidfd_open; a filter may
// refuse it too.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The started process, named by a pidfd where the kernel has them, else by its id. The id is
// safe to signal only while the process has not been reaped, which contextCmd guarantees: it
// reaps only after the watcher has stopped.
struct ProcessHandle {
  pid_t pid = -1;
  int pidfd = -1;

  void Kill() const {
    if (pidfd >= 0) {
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    } else if (pid > 0) {
      ::kill(pid, SIGKILL);
    }
  }
};

// Milliseconds from now until deadline, rounded up so that the wait never ends early.
int MillisUntil(Context::Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Context::Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits until the process has ended (seen through its pidfd, when it has one) or until
// wake_fd is signalled, and kills the process when the deadline passes or when the wake-up
// is a cancellation rather than the owner's stop.
void Watch(ProcessHandle process, int wake_fd, const std::atomic<bool>* stopping,
           std::optional<Context::Clock::time_point> deadline) {
  for (;;) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {process.pidfd, POLLIN, 0}};  // poll skips a pidfd of -1
    int rc = ::poll(fds, 2, deadline ? MillisUntil(*deadline) : -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc > 0 && fds[1].revents != 0) return;
    if (rc > 0 && stopping->load()) return;
    if (rc == 0 && deadline && Context::Clock::now() < *deadline) continue;
    // The deadline, a cancellation, or a poll that cannot watch any more: a command left
    // unwatched could outlive its deadline.
    process.Kill();
    return;
  }
}

class contextCmd : public ContextCmd {
 public:
  contextCmd(Context& ctx, const std::string& name, const std::vector<std::string>& args) : ctx_(ctx) {
    argv_.push_back(name);
    argv_.insert(argv_.end(), args.begin(), args.end());
  }

  ~contextCmd() override {
    if (child_ && !waited_) {
      Kill();
      Wait().IgnoreError();
    }
  }

  void Kill() override {
    if (child_ && !waited_) process_.Kill();
  }

  [[nodiscard]] std::expected<base::Reader*, base::Error> StdoutPipe() override {
    if (child_) return std::unexpected(base::Error::New("exec: StdoutPipe after process started"));
    if (stdout_.open()) return std::unexpected(base::Error::New("exec: Stdout already set"));
    auto pipe = base::NewPipe();
    if (!pipe) return std::unexpected(pipe.error());
    stdout_.Reset(std::move(pipe->read_end));
    write_end_ = std::move(pipe->write_end);
    return &stdout_;
  }

  base::Error Start() override {
    if (child_) return base::Error::New("exec: already started");
    if (base::Error err = ctx_.Err()) return err;
    base::ChildOptions options;
    options.argv = argv_;
    options.stdout_fd = write_end_.get();
    auto child = base::Child::Start(options);
    write_end_.Reset();
    if (!child) return child.error();
    child_.emplace(std::move(*child));
    if (base::Error err = StartWatcher()) {
      child_->Signal(SIGKILL).IgnoreError();
      ReleaseWatcher();
      (void)child_->Wait();
      waited_ = true;
      return err;
    }
    return {};
  }

  base::Error Wait() override {
    if (!child_) return base::Error::New("exec: not started");
    if (waited_) return base::Error::New("exec: Wait was already called");
    // Unreaped until the watcher, which may still signal it, has stopped.
    child_->AwaitExit();
    ReleaseWatcher();
    auto status = child_->Wait();
    waited_ = true;
    stdout_.Close();
    if (!status) return status.error();
    return base::ExitError(*status);
  }

 private:
  base::Error StartWatcher() {
    pidfd_ = base::UniqueFd(PidfdOpen(child_->pid()));
    process_ = {.pid = child_->pid(), .pidfd = pidfd_.get()};
    wake_fd_ = base::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!wake_fd_.valid()) return base::SyscallError("eventfd", errno);
    cancel_id_ = ctx_.OnCancel([fd = wake_fd_.get()] { Wake(fd); });
    try {
      watcher_ = std::thread(Watch, process_, wake_fd_.get(), &stopping_, ctx_.Deadline());
    } catch (const std::system_error& e) {
      return base::Errorf("start deadline watcher: %s", e.what());
    }
    return {};
  }

  static void Wake(int fd) {
    uint64_t one = 1;
    ssize_t ignored = ::write(fd, &one, sizeof one);
    (void)ignored;
  }

  // Stops the watcher and releases what it used; the process may be reaped afterwards.
  void ReleaseWatcher() {
    if (cancel_id_) ctx_.StopOnCancel(*cancel_id_);
    cancel_id_.reset();
    if (watcher_.joinable()) {
      stopping_ = true;
      Wake(wake_fd_.get());
      watcher_.join();
    }
    process_.pidfd = -1;
    pidfd_.Reset();
    wake_fd_.Reset();
  }

  Context& ctx_;
  std::vector<std::string> argv_;
  PipeReader stdout_;
  base::UniqueFd write_end_;
  std::optional<base::Child> child_;
  bool waited_ = false;
  base::UniqueFd pidfd_;
  ProcessHandle process_;
  std::atomic<bool> stopping_ = false;
  base::UniqueFd wake_fd_;
  std::optional<uint64_t> cancel_id_;
  std::thread watcher_;
};

// Reads the stream to its end into kept, killing the command as soon as it has written more
// than kept may hold; the rest is read and thrown away, so that the command is never left
// blocked on a full pipe. The read error, if any, of the part that was kept.
base::Error readBounded(base::Reader& reader, base::BoundedCapture& kept, ContextCmd& cmd) {
  char chunk[65536];
  for (;;) {
    const bool discarding = kept.exceeded();
    base::IoResult r = reader.Read(chunk);
    kept.Write(std::string_view(chunk, r.n)).err.IgnoreError();
    if (kept.exceeded() && !discarding) cmd.Kill();
    if (base::Is(r.err, base::ErrEOF) || (r.err && discarding)) return {};
    if (r.err) return r.err;
  }
}

}  // namespace

std::unique_ptr<ContextCmd> newContextCmd(Context& ctx, const std::string& name, const std::vector<std::string>& args) {
  return std::make_unique<contextCmd>(ctx, name, args);
}

CollectedOutput CollectOutputContext(Context& ctx, int64_t maxBytes, const std::string& name,
                                     const std::vector<std::string>& args) {
  if (maxBytes <= 0) {
    return {"", base::Errorf("CollectOutputContext: maxBytes must be positive, got %d", maxBytes)};
  }
  std::unique_ptr<ContextCmd> cmd = commandFactory(ctx, name, args);
  auto pipe = cmd->StdoutPipe();
  if (!pipe) return {"", base::Errorf("stdout pipe: %w", pipe.error())};
  if (base::Error err = cmd->Start()) return {"", base::Errorf("start %s: %w", name, err)};

  base::BoundedCapture kept(static_cast<size_t>(maxBytes));
  base::Error read_err = readBounded(**pipe, kept, *cmd);
  base::Error wait_err = cmd->Wait();
  return {kept.bytes(),
          base::Join({kept.exceeded() ? StdoutLimitExceeded : base::Error(), read_err, wait_err, ctx.Err()})};
}

}  // namespace utils
