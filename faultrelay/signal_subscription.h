// Taking signals away from their usual effect and into a queue that a thread drains.
//
// The handler does nothing but a non-blocking write of the signal's number to a pipe, which is
// async-signal-safe and works whichever thread the signal lands on. Stopping restores the
// previous dispositions and then waits out any handler still running, so that the pipe can be
// closed without a late handler writing into it (or into a descriptor that reused its number).
#pragma once

#include <signal.h>

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"

namespace faultrelay {

// A queue of signal numbers in arrival order, one byte each in a pipe. A signal that finds
// the pipe full is dropped rather than waited for.
class SignalChannel {
 public:
  static std::expected<std::unique_ptr<SignalChannel>, base::Error> Open();
  ~SignalChannel();
  SignalChannel(const SignalChannel&) = delete;
  SignalChannel& operator=(const SignalChannel&) = delete;

  // Readable (for poll) when a signal waits or the channel has been closed.
  int ReceiveFd() const { return read_fd_; }
  // The next signal, waiting for one; nothing once the channel is closed and drained.
  std::optional<int> Receive();
  // Ends the sending side. REQUIRES: no subscription sends into it any more.
  void Close();

 private:
  friend class SignalSubscription;
  SignalChannel(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  int read_fd_;
  int write_fd_;
};

// Delivers the given signals into a channel instead of their previous disposition, from Start
// until Stop. Only one subscription can exist in a process at a time.
class SignalSubscription {
 public:
  static std::expected<std::unique_ptr<SignalSubscription>, base::Error> Start(std::initializer_list<int> signals,
                                                                               SignalChannel& channel);
  ~SignalSubscription() { Stop(); }
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;

  // Gives the signals their previous dispositions back; returns once no handler can still
  // send into the channel. A signal that arrives afterwards has its previous effect. Stopping
  // twice is harmless.
  void Stop();

 private:
  struct Saved {
    int signal;
    struct sigaction action;
  };
  explicit SignalSubscription(std::vector<Saved> saved) : saved_(std::move(saved)) {}
  std::vector<Saved> saved_;
  bool stopped_ = false;
};

}  // namespace faultrelay
