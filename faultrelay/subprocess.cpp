#include "faultrelay/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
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
  std::vector<UniqueFd> read_ends;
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
  pipes.read_ends.emplace_back(fds[0]);
  pipes.child_ends.emplace_back(fds[1]);
  pipes.copies.push_back({fds[0], &writer});
  *child_fd = fds[1];
  return {};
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

  auto started = StartNotice::Open();
  if (!started) return {1, started.error()};
  auto signals = SignalChannel::Open();
  if (!signals) return {1, signals.error()};
  SignalsPropagator propagator(**started, **signals);
  if (base::Error err = propagator.Start()) return {1, base::Errorf("forward signals: %w", err)};

  auto child = start_(options);
  // Only the child may keep the writing ends open, or the copy would never see the end.
  pipes.child_ends.clear();
  if (!child) {
    propagator.Stop();
    return {1, child.error()};
  }
  GuardedChild guarded(std::move(*child));
  propagator.Cmd.store(&guarded);
  (*started)->Fire();

  base::Error copied = copyOutput(pipes.copies);
  auto status = guarded.Wait();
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

base::Error GuardedChild::Signal(int sig) {
  std::lock_guard lock(mu_);
  return child_.Signal(sig);
}

std::expected<base::ExitStatus, base::Error> GuardedChild::Wait() {
  // Waiting without reaping leaves the child a zombie whose id stays its own, so signals sent
  // meanwhile cannot reach another process; the reaping itself is done under the lock.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(base::SyscallError("wait", errno));
  }
  std::lock_guard lock(mu_);
  return child_.Wait();
}

std::expected<std::unique_ptr<StartNotice>, base::Error> StartNotice::Open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(base::SyscallError("pipe", errno));
  return std::unique_ptr<StartNotice>(new StartNotice(fds[0], fds[1]));
}

StartNotice::~StartNotice() {
  Fire();
  ::close(read_fd_);
}

void StartNotice::Fire() {
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
}

bool Waiting::HandleSignals() {
  pollfd polled[2] = {{p_.SignalsCh.ReceiveFd(), POLLIN, 0}, {p_.Started.Fd(), POLLIN, 0}};
  while (::poll(polled, 2, -1) < 0) {
    if (errno != EINTR) return true;
  }
  if (polled[1].revents != 0) {
    p_.current = &p_.SubmitCachedSignalsState;
    return false;
  }
  if (polled[0].revents == 0) return false;
  std::optional<int> sig = p_.SignalsCh.Receive();
  if (!sig) return true;
  p_.SignalsQueue.push_back(*sig);
  return false;
}

bool SubmitCachedState::HandleSignals() {
  GuardedChild* child = p_.Cmd.load();
  if (child == nullptr) return true;
  for (int sig : p_.SignalsQueue) child->Signal(sig).IgnoreError();  // the child may have ended
  p_.SignalsQueue.clear();
  p_.current = &p_.RunningState;
  return false;
}

bool Running::HandleSignals() {
  std::optional<int> sig = p_.SignalsCh.Receive();
  if (!sig) return true;
  p_.Cmd.load()->Signal(*sig).IgnoreError();  // the child may have ended
  return false;
}

base::Error SignalsPropagator::Start() {
  try {
    Awaiter = std::thread([this] {
      while (!HandleSignals()) {
      }
    });
  } catch (const std::system_error& e) {
    return base::Errorf("start the forwarding task: %s", e.what());
  }
  auto subscription = SignalSubscription::Start({SIGINT, SIGTERM}, SignalsCh);
  if (!subscription) {
    Stop();
    return subscription.error();
  }
  subscription_ = std::move(*subscription);
  return {};
}

void SignalsPropagator::Stop() {
  // The subscription ends before the channel closes, so that no handler writes into it late.
  if (subscription_) subscription_->Stop();
  SignalsCh.Close();
  if (Awaiter.joinable()) Awaiter.join();
}

}  // namespace faultrelay
