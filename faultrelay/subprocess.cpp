#include "faultrelay/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/filesystem.h"
#include "base/format.h"
#include "base/unique_fd.h"
#include "faultrelay/fd_stream.h"
#include "faultrelay/output_copy.h"

namespace faultrelay {
namespace {

using base::UniqueFd;

// The pipes through which the output for writers that are no descriptor of their own is
// carried: the child writes into one end, copyOutput reads the other.
struct OutputPipes {
  std::vector<UniqueFd> child_ends;
  std::vector<OutputPipe> copies;
};

// Sets *child_fd to what the child writes into for this writer.
base::Error connect(base::Writer& writer, int* child_fd, OutputPipes& pipes) {
  if (auto* backed = dynamic_cast<FdBacked*>(&writer); backed != nullptr && backed->Fd() >= 0) {
    *child_fd = backed->Fd();
    return {};
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Errorf("create output pipe: %w", base::SyscallError("pipe", errno));
  pipes.child_ends.emplace_back(fds[1]);
  pipes.copies.push_back({UniqueFd(fds[0]), &writer});
  *child_fd = fds[1];
  return {};
}

// Waits for the child to end and reaps it; no signal is passed on to it after it has ended.
std::expected<base::ExitStatus, base::Error> awaitExit(base::Child& child, SignalsPropagator& propagator) {
  // Waiting without reaping leaves the child a zombie whose id stays its own until the
  // forwarding has stopped.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) break;  // the reaping below tells what went wrong
  }
  propagator.ChildEnded();
  return child.Wait();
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
  if (base::Error err = connect(stderrWriter, &options.stderr_fd, pipes)) return {1, err};

  auto signals = SignalChannel::Open();
  if (!signals) return {1, base::Errorf("forward signals: %w", signals.error())};
  SignalsPropagator propagator(**signals);
  if (base::Error err = propagator.Start()) return {1, base::Errorf("forward signals: %w", err)};

  auto child = start_(options);
  // Only the child may keep the writing ends open, or the copy would never see the end.
  pipes.child_ends.clear();
  if (!child) {
    propagator.Stop();
    return {1, child.error()};
  }
  propagator.ChildStarted(child->pid());

  base::Error copied = copyOutput(pipes.copies);
  auto status = awaitExit(*child, propagator);
  propagator.Stop();
  return exitResult(status, copied);
}

std::string Subprocess::String() const {
  std::string out = "[" + base::Quote(path_);
  for (const std::string& arg : args_) out += " " + base::Quote(arg);
  return out + "]";
}

Subprocess NewSubprocess(std::string path, std::vector<std::string> args) {
  return Subprocess(std::move(path), std::move(args));
}

base::Error SignalsPropagator::Start() {
  auto subscription = SignalSubscription::Start({SIGINT, SIGTERM}, SignalsCh);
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

}  // namespace faultrelay
