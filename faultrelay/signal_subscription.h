// Taking signals away from their usual effect and passing them on to another process.
//
// The handler is the forwarding itself: it sends the signal on to the target process when
// there is one, else keeps it in a pipe until there is. kill and a non-blocking write are
// async-signal-safe, and as the handler needs no thread of its own, a signal is passed on
// whatever the reporter is doing meanwhile (blocked on a full standard output, say).
//
// The target changes only while the calling thread blocks the signals and no handler runs,
// so a signal is sent either to the process that was the target when it came, or kept.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace faultrelay {

// The signals that came while no process was the target, in arrival order, one byte each in
// a pipe. A signal that finds the pipe full is dropped rather than waited for.
class SignalChannel {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<SignalChannel>, base::Error> Open();
  ~SignalChannel();
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;

  // Every signal kept so far, oldest first; waits for none.
  std::vector<int> TakeAll();

 private:
  friend class SignalSubscription;
  SignalChannel(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  int read_fd_;
  int write_fd_;
};

// From Start until Stop, the given signals no longer have their disposition: each one is sent
// to the target process if one is set, else kept in the channel. A signal that this process
// ignores is left ignored, as its children then ignore it too and passing it on would change
// nothing. Only one subscription can exist in a process at a time.
class SignalSubscription {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<SignalSubscription>, base::Error> Start(
      std::span<const int> signals, SignalChannel& channel);
  ~SignalSubscription() { Stop(); }
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;

  // Sends the kept signals to pid, oldest first; every later one goes to pid as it comes.
  void ForwardTo(pid_t pid);
  // Returns once no signal can reach the target any more (call it before the target is
  // reaped, when its id might soon name another process); later signals are kept again.
  void StopForwarding();
  // Gives the signals their previous dispositions back; returns once no handler can still
  // touch the channel. A signal that arrives afterwards has its previous effect. Stopping
  // twice is harmless.
  void Stop();

 private:
  struct Saved {
    int signal;
    struct sigaction action;
  };
  SignalSubscription(SignalChannel& channel, sigset_t handled) : channel_(channel), handled_(handled) {}
  void SetTarget(pid_t pid);

  SignalChannel& channel_;
  sigset_t handled_;  // the signals that have the handler
  std::vector<Saved> saved_;
  bool stopped_ = false;
};

}  // namespace faultrelay
