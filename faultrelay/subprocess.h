// Running the wrapped command as a child process while the interrupt and termination signals
// sent to the reporter are passed on to it.
//
// The child runs in a process group of its own, so that a terminal's Ctrl-C reaches only the
// reporter, which decides to pass it on; it reads the null device. While a child exists the
// reporter does not die of SIGINT or SIGTERM: the child gets them and its outcome becomes the
// reporter's exit code.
//
// Writers: a writer that is FdBacked (FdStreamWriter over the reporter's own standard output
// or error) becomes the child's stream itself, so the child writes straight to it (and sees a
// terminal there if it is one). Any other writer is fed through a pipe as the output comes.
// So the start-up should pass FdStreamWriter(1) and FdStreamWriter(2) where output only goes
// through (no report can be made), while the failure report hands over writers that keep a
// copy, whose output is therefore piped.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/process.h"
#include "faultrelay/signal_subscription.h"

namespace faultrelay {

// The outcome of running a command: the exit code the reporter ends with and what went wrong.
struct [[nodiscard]] ExecResult {
  int code = 0;
  base::Error err;
};

class Command {
 public:
  virtual ~Command() = default;
  // Runs the command with its standard output and standard error going to the writers;
  // returns after it has ended and all its output has been handed over.
  virtual ExecResult Execute(base::Writer& stdoutWriter, base::Writer& stderrWriter) = 0;
  // A printable form of the command, for messages.
  virtual std::string String() const = 0;
};

// The operation that starts a child; base::Child::Start unless a test widens a window.
using ChildStarter = std::function<std::expected<base::Child, base::Error>(const base::ChildOptions&)>;

class Subprocess : public Command {
 public:
  // path is searched along $PATH when it holds no "/".
  Subprocess(std::string path, std::vector<std::string> args, ChildStarter start = base::Child::Start)
      : path_(std::move(path)), args_(std::move(args)), start_(std::move(start)) {}

  // Exit codes: 0 after exit status 0; the status s after a non-zero one, with "exit status s";
  // 128 + n after death by signal n, with "signal: NAME"; 255 with "failed to get subprocess
  // return code: ..." when neither can be learned; 1 when the child cannot be started (the
  // start error) or when it exited with 0 but its output could not be delivered (the writer's
  // error).
  ExecResult Execute(base::Writer& stdoutWriter, base::Writer& stderrWriter) override;

  // The program and its arguments, each double-quoted and escaped, between square brackets:
  // ["ls" "-l"].
  std::string String() const override;

 private:
  std::string path_;
  std::vector<std::string> args_;
  ChildStarter start_;
};

Subprocess NewSubprocess(std::string path, std::vector<std::string> args);

// A started child that the waiting thread and the forwarding task share. Reaping happens under
// the lock that Signal takes, so no signal is sent once the child's id may name another process.
class GuardedChild {
 public:
  explicit GuardedChild(base::Child child) : child_(std::move(child)) {}
  // Sends sig to the child's process id alone; fails once the child has been reaped.
  base::Error Signal(int sig);
  // Waits for the child to end, then reaps it.
  std::expected<base::ExitStatus, base::Error> Wait();

 private:
  std::mutex mu_;
  base::Child child_;
};

// A one-shot notice that a poll can wait for: fired by closing the writing end of a pipe.
class StartNotice {
 public:
  static std::expected<std::unique_ptr<StartNotice>, base::Error> Open();
  ~StartNotice();
  StartNotice(const StartNotice&) = delete;
  StartNotice& operator=(const StartNotice&) = delete;

  int Fd() const { return read_fd_; }  // readable once fired
  void Fire();

 private:
  StartNotice(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  int read_fd_;
  int write_fd_;
};

class SignalsPropagator;

// What the forwarding task does next.
class SignalsPropagatorState {
 public:
  virtual ~SignalsPropagatorState() = default;
  // One step of the forwarding task; true when the task must end.
  virtual bool HandleSignals() = 0;
};

// Before the child has started: keeps the signals that come, until the start notice.
class Waiting : public SignalsPropagatorState {
 public:
  explicit Waiting(SignalsPropagator& propagator) : p_(propagator) {}
  bool HandleSignals() override;

 private:
  SignalsPropagator& p_;
};

// Right after the start: sends the kept signals to the child, oldest first.
class SubmitCachedState : public SignalsPropagatorState {
 public:
  explicit SubmitCachedState(SignalsPropagator& propagator) : p_(propagator) {}
  bool HandleSignals() override;

 private:
  SignalsPropagator& p_;
};

// While the child runs: sends each signal on as it comes.
class Running : public SignalsPropagatorState {
 public:
  explicit Running(SignalsPropagator& propagator) : p_(propagator) {}
  bool HandleSignals() override;

 private:
  SignalsPropagator& p_;
};

// Passes SIGINT and SIGTERM on to the child, also those that come before it has started,
// which are sent right after the start, in the order they came. Two signals in very quick
// succession may reach the child as one. Lives inside one Execute.
class SignalsPropagator {
 public:
  SignalsPropagator(StartNotice& started, SignalChannel& signals)
      : SignalsCh(signals), Started(started), SubmitCachedSignalsState(*this), RunningState(*this) {}
  ~SignalsPropagator() { Stop(); }
  SignalsPropagator(const SignalsPropagator&) = delete;
  SignalsPropagator& operator=(const SignalsPropagator&) = delete;

  // Starts the forwarding task, then takes SIGINT and SIGTERM from their default effect into
  // SignalsCh.
  base::Error Start();
  // Gives the two signals their previous effect back, closes SignalsCh and waits for the task
  // to end, so that nothing is sent to the child afterwards. Stopping twice is harmless.
  void Stop();
  // One step of the current state; true when the task must end.
  bool HandleSignals() { return current->HandleSignals(); }

  // Once Start has run, the queue and the states are the forwarding task's alone; Execute sets
  // Cmd before it fires Started, and the task reads Cmd only after seeing that.
  std::thread Awaiter;            // the forwarding task; Stop joins it
  std::vector<int> SignalsQueue;  // signals that came before the start, in order
  SignalChannel& SignalsCh;
  StartNotice& Started;
  std::atomic<GuardedChild*> Cmd = nullptr;
  SubmitCachedState SubmitCachedSignalsState;
  Running RunningState;
  Waiting WaitingState{*this};
  SignalsPropagatorState* current = &WaitingState;

 private:
  std::unique_ptr<SignalSubscription> subscription_;
};

}  // namespace faultrelay
