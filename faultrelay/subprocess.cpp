#include "faultrelay/subprocess.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "base/format.h"
#include "base/fs/filesystem.h"
#include "base/print.h"
#include "base/process/pipe.h"
#include "base/unique_fd.h"
#include "faultrelay/output_copy.h"
#include "faultrelay/signal_subscription.h"

namespace faultrelay {
namespace {

using base::UniqueFd;

// The signals that would end the reporter and leave the child, in a group of its own, running
// on without anyone to report it: each is the child's to act on.
constexpr int kForwardedSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// Passes kForwardedSignals on to the child, also those that come before it has started,
// which are sent right after the start, in the order they came. Two signals in very quick
// succession may reach the child as one. The forwarding is done by the signal handler itself
// (see SignalSubscription), so it needs no thread and goes on whatever Execute is waiting
// for. Lives inside one Execute.
class SignalsPropagator {
 public:
  explicit SignalsPropagator(SignalChannel& signals) : SignalsCh(signals) {}
  ~SignalsPropagator() { Stop(); }
  SignalsPropagator(const SignalsPropagator&) = delete;
  SignalsPropagator& operator=(const SignalsPropagator&) = delete;

  // Takes the forwarded signals from their effect on the reporter: until the child has
  // started they are kept in SignalsCh.
  base::Error Start();
  // Sends the kept signals to the child, then every later one as it comes.
  void ChildStarted(pid_t pid);
  // Sends nothing more to the child: called once it has ended, before it is reaped.
  void ChildEnded();
  // Gives the signals their previous effect back; signals still kept are dropped.
  // Stopping twice is harmless.
  void Stop();

  SignalChannel& SignalsCh;

 private:
  std::unique_ptr<SignalSubscription> subscription_;
};

base::Error SignalsPropagator::Start() {
  auto subscription = SignalSubscription::Start(kForwardedSignals, SignalsCh);
  if (!subscription) return subscription.error();
  subscription_ = std::move(*subscription);
  return {};
}

void SignalsPropagator::ChildStarted(pid_t pid) {
  if (subscription_) subscription_->ForwardTo(pid);
}

void SignalsPropagator::ChildEnded() {
  if (subscription_) subscription_->StopForwarding();
}

void SignalsPropagator::Stop() { subscription_.reset(); }

// The pipes through which the output for writers that are no descriptor of their own is
// carried: the child writes into one end, copyOutput reads the other.
struct OutputPipes {
  std::vector<UniqueFd> child_ends;
  std::vector<OutputPipe> copies;
};

// Sets *child_fd to what the child writes into for this writer.
base::Error connect(base::Writer& writer, int* child_fd, OutputPipes& pipes) {
  if (writer.Fd() >= 0) {
    *child_fd = writer.Fd();
    return {};
  }
  auto pipe = base::NewPipe();
  if (!pipe) return base::Errorf("create output pipe: %w", pipe.error());
  *child_fd = pipe->write_end.get();
  pipes.child_ends.push_back(std::move(pipe->write_end));
  pipes.copies.push_back({std::move(pipe->read_end), &writer});
  return {};
}

// Whether the child, ended but not yet reaped, left a core file: the kernel's own account.
bool coreDumped(const base::Child& child) {
  siginfo_t info = {};
  if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT | WNOHANG) != 0) return false;
  return info.si_code == CLD_DUMPED;
}

struct Ending {
  std::expected<base::ExitStatus, base::Error> status;
  bool core_dumped;
};

// Waits for the child to end and reaps it; no signal is passed on to it, or sent to its group,
// after it has ended.
Ending awaitExit(base::Child& child, SignalsPropagator& propagator, TimeLimit* limit) {
  child.AwaitExit();
  propagator.ChildEnded();
  if (limit != nullptr) limit->Stop();
  const bool core = coreDumped(child);
  return {child.Wait(), core};
}

// A failed start as the system words its cause: "start NAME: no such file or directory" for a
// name found nowhere on $PATH, as the shell's own exec would put it.
base::Error startError(const std::string& path, const base::Error& err) {
  base::Error cause = err;
  if (int code = base::ErrnoOf(err)) {
    cause = base::ErrnoError(code);
  } else if (err.Text().ends_with("executable file not found in $PATH")) {
    cause = base::ErrnoError(ENOENT);
  }
  return base::Errorf("start %s: %w", path, cause);
}

ExecResult exitResult(const std::expected<base::ExitStatus, base::Error>& status, base::Error copied) {
  if (!status) return {255, base::Errorf("failed to get subprocess return code: %w", status.error())};
  if (status->success()) return {copied.ok() ? 0 : 1, copied};
  if (!status->exited && !status->signaled) {
    return {255, base::Errorf("failed to get subprocess return code: %w", base::ExitError(*status))};
  }
  return {status->ShellCode(), base::ExitError(*status)};
}

}  // namespace

ExecResult Subprocess::Execute(base::Writer& stdoutWriter, base::Writer& stderrWriter) {
  base::ChildOptions options;
  options.argv.push_back(path_);
  options.argv.insert(options.argv.end(), args_.begin(), args_.end());
  options.new_process_group = true;
  OutputPipes pipes;
  if (base::Error err = connect(stdoutWriter, &options.stdout_fd, pipes)) return {1, err};
  if (&stderrWriter == &stdoutWriter) {
    options.stderr_fd = options.stdout_fd;  // one pipe for both keeps the order they were written in
  } else if (base::Error err = connect(stderrWriter, &options.stderr_fd, pipes)) {
    return {1, err};
  }

  auto signals = SignalChannel::Open();
  if (!signals) return {1, base::Errorf("forward signals: %w", signals.error())};
  SignalsPropagator propagator(**signals);
  if (base::Error err = propagator.Start()) return {1, base::Errorf("forward signals: %w", err)};

  const auto started_at = std::chrono::steady_clock::now();
  auto child = start_(options);
  // Only the child may keep the writing ends open, or the copy would never see the end.
  pipes.child_ends.clear();
  if (!child) {
    propagator.Stop();
    // Said where the command's own errors go, so that the caller sees it and a report keeps it.
    base::Error err = startError(path_, child.error());
    base::Fprintf(stderrWriter, "faultrelay: %v\n", err);
    return {1, err};
  }
  propagator.ChildStarted(child->pid());
  std::unique_ptr<TimeLimit> limit;
  if (limit_) {
    auto started = TimeLimit::Start(child->pid(), *limit_);
    if (!started) {
      // The limit asked for cannot be kept: the command must not run without it.
      ::kill(-child->pid(), SIGKILL);
      base::Error err = base::Errorf("time limit: %w", started.error());
      base::Fprintf(stderrWriter, "faultrelay: %v\n", err);
      return {1, err};
    }
    limit = std::move(*started);
  }

  base::Error copied = copyOutput(pipes.copies);
  Ending ending = awaitExit(*child, propagator, limit.get());
  propagator.Stop();
  ExecResult result;
  if (limit && limit->Passed()) {
    result = {124, base::Errorf("timed out after %s", limit_->text), true};
    base::Fprintf(stderrWriter, "faultrelay: %v\n", result.err);
  } else {
    result = exitResult(ending.status, copied);
  }
  if (ending.status) result.status = *ending.status;
  result.core_dumped = ending.core_dumped;
  result.duration = std::chrono::steady_clock::now() - started_at;
  return result;
}

std::string Subprocess::String() const {
  std::string out = "[" + base::Quote(path_);
  for (const std::string& arg : args_) out += " " + base::Quote(arg);
  return out + "]";
}

Subprocess NewSubprocess(std::string path, std::vector<std::string> args) {
  return Subprocess(std::move(path), std::move(args));
}

}  // namespace faultrelay
