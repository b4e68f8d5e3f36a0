#include "faultrelay/signal_subscription.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/filesystem.h"

namespace faultrelay {
namespace {

// The handler's whole world: lock-free atomics, as a signal handler may touch nothing else.
std::atomic<int> g_channel_fd{-1};
std::atomic<int> g_handlers_running{0};
std::atomic<bool> g_subscribed{false};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int sig) {
  int saved_errno = errno;
  // Counted before the descriptor is read, so that Stop, which clears the descriptor and then
  // waits for the count to fall to zero, cannot miss a handler that still holds the old one.
  g_handlers_running.fetch_add(1);
  int fd = g_channel_fd.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe drops the signal: never block here
    (void)ignored;
  }
  g_handlers_running.fetch_sub(1);
  errno = saved_errno;
}

}  // namespace

std::expected<std::unique_ptr<SignalChannel>, base::Error> SignalChannel::Open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(base::SyscallError("pipe", errno));
  if (::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
    base::Error err = base::SyscallError("fcntl", errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(err);
  }
  return std::unique_ptr<SignalChannel>(new SignalChannel(fds[0], fds[1]));
}

SignalChannel::~SignalChannel() {
  Close();
  ::close(read_fd_);
}

std::optional<int> SignalChannel::Receive() {
  unsigned char byte;
  for (;;) {
    ssize_t n = ::read(read_fd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

void SignalChannel::Close() {
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
}

std::expected<std::unique_ptr<SignalSubscription>, base::Error> SignalSubscription::Start(
    std::initializer_list<int> signals, SignalChannel& channel) {
  if (g_subscribed.exchange(true)) return std::unexpected(base::Error::New("signals are already subscribed"));
  g_channel_fd.store(channel.write_fd_);

  struct sigaction action = {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  // One handler at a time, so that the bytes go into the pipe in the order the signals came.
  sigemptyset(&action.sa_mask);
  for (int sig : signals) sigaddset(&action.sa_mask, sig);

  std::unique_ptr<SignalSubscription> subscription(new SignalSubscription({}));
  for (int sig : signals) {
    Saved saved{sig, {}};
    if (::sigaction(sig, &action, &saved.action) != 0) {
      base::Error err = base::SyscallError("sigaction", errno);
      subscription->Stop();
      return std::unexpected(err);
    }
    subscription->saved_.push_back(saved);
  }
  return subscription;
}

void SignalSubscription::Stop() {
  if (stopped_) return;
  stopped_ = true;
  for (const Saved& saved : saved_) ::sigaction(saved.signal, &saved.action, nullptr);
  g_channel_fd.store(-1);
  while (g_handlers_running.load() != 0) ::sched_yield();
  g_subscribed.store(false);
}

}  // namespace faultrelay
