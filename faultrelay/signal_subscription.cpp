#include "faultrelay/signal_subscription.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/fs/filesystem.h"
#include "base/process/spawn.h"

namespace faultrelay {
namespace {

// The handler's whole world: lock-free atomics, as a signal handler may touch nothing else.
std::atomic<pid_t> g_target{0};
std::atomic<int> g_channel_fd{-1};
std::atomic<int> g_handlers_running{0};
std::atomic<bool> g_subscribed{false};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void onSignal(int sig) {
  int saved_errno = errno;
  // Counted before anything is read, so that a change of the target or the channel, which
  // then waits for the count to fall to zero, cannot miss a handler that holds the old one.
  g_handlers_running.fetch_add(1);
  if (pid_t target = g_target.load(); target > 0) {
    ::kill(target, sig);  // a target that has just ended is no matter
  } else if (int fd = g_channel_fd.load(); fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe drops the signal: never block here
    (void)ignored;
  }
  g_handlers_running.fetch_sub(1);
  errno = saved_errno;
}

void awaitHandlers() {
  while (g_handlers_running.load() != 0) ::sched_yield();
}

// Blocks a set of signals in the calling thread for as long as it lives.
class BlockedSignals {
 public:
  explicit BlockedSignals(const sigset_t& signals) { ::pthread_sigmask(SIG_BLOCK, &signals, &old_); }
  ~BlockedSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<SignalChannel>, base::Error> SignalChannel::Open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(base::SyscallError("pipe", errno));
  return std::unique_ptr<SignalChannel>(new SignalChannel(fds[0], fds[1]));
}

SignalChannel::~SignalChannel() {
  ::close(write_fd_);
  ::close(read_fd_);
}

std::vector<int> SignalChannel::TakeAll() {
  std::vector<int> signals;
  unsigned char bytes[64];
  for (;;) {
    ssize_t n = ::read(read_fd_, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return signals;
    signals.insert(signals.end(), bytes, bytes + n);
  }
}

[[nodiscard]] std::expected<std::unique_ptr<SignalSubscription>, base::Error> SignalSubscription::Start(
    std::span<const int> signals, SignalChannel& channel) {
  if (g_subscribed.exchange(true)) return std::unexpected(base::Error::New("signals are already subscribed"));
  g_target.store(0);
  g_channel_fd.store(channel.write_fd_);

  struct sigaction action = {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  // One handler at a time, so that the signals are passed on in the order they came.
  sigemptyset(&action.sa_mask);
  for (int sig : signals) sigaddset(&action.sa_mask, sig);

  std::unique_ptr<SignalSubscription> subscription(new SignalSubscription(channel, action.sa_mask));
  for (int sig : signals) {
    Saved saved{sig, {}};
    if (::sigaction(sig, nullptr, &saved.action) != 0) {
      base::Error err = base::SyscallError("sigaction", errno);
      subscription->Stop();
      return std::unexpected(err);
    }
    if (saved.action.sa_handler == SIG_IGN) continue;
    base::ResetHandlerInChildren(sig);
    if (::sigaction(sig, &action, nullptr) != 0) {
      base::Error err = base::SyscallError("sigaction", errno);
      subscription->Stop();
      return std::unexpected(err);
    }
    subscription->saved_.push_back(saved);
  }
  return subscription;
}

void SignalSubscription::SetTarget(pid_t pid) {
  // With the signals blocked here and every handler done, none can come in between: a signal
  // that arrives meanwhile waits, and is handled under the new target.
  BlockedSignals blocked(handled_);
  awaitHandlers();
  g_target.store(pid);
  if (pid > 0) {
    for (int sig : channel_.TakeAll()) ::kill(pid, sig);
  }
}

void SignalSubscription::ForwardTo(pid_t pid) { SetTarget(pid); }

void SignalSubscription::StopForwarding() { SetTarget(0); }

void SignalSubscription::Stop() {
  if (stopped_) return;
  stopped_ = true;
  g_target.store(0);
  for (const Saved& saved : saved_) ::sigaction(saved.signal, &saved.action, nullptr);
  g_channel_fd.store(-1);
  awaitHandlers();
  g_subscribed.store(false);
}

}  // namespace faultrelay
