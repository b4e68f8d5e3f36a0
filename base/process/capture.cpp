#include "base/process/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/fs/filesystem.h"

namespace base {

const Error ErrCaptureDeadline = Error::New("deadline passed before the output ended");

IoResult BoundedCapture::Write(std::string_view data) {
  const size_t room = limit_ - std::min(limit_, bytes_.size());
  if (data.size() > room) exceeded_ = true;
  bytes_.append(data.substr(0, room));
  return {data.size(), {}};
}

namespace {

// Writes to a pipe whose reader may be gone, without the process dying of SIGPIPE whatever
// its disposition of the signal: the signal is held back for the write and, when the write
// raised it, taken before it is let through again.
ssize_t WriteToPipe(int fd, std::string_view data) {
  sigset_t sigpipe, pending, old;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &sigpipe, &old);
  ssize_t n = ::write(fd, data.data(), data.size());
  const int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    const timespec now{};
    while (sigtimedwait(&sigpipe, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// Milliseconds from now until deadline for poll, rounded up so that the wait never ends
// early; -1 (no limit) without a deadline.
int PollTimeout(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Sends what the child takes now; closes the input once all is sent or the child stops reading.
void Feed(CaptureInput& input) {
  ssize_t n = WriteToPipe(input.fd.get(), input.bytes);
  if (n > 0) input.bytes.remove_prefix(static_cast<size_t>(n));
  if (input.bytes.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) input.fd.Reset();
}

// Hands what the output holds now to its writer; false once it is to be closed: at its end,
// or after a read or writer failure, which goes to failure.
bool Drain(CaptureOutput& output, Error& failure) {
  char buf[65536];
  ssize_t n = ::read(output.fd.get(), buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  Error err;
  if (n < 0) err = SyscallError("read", errno);
  if (n > 0) err = WriteAll(*output.to, std::string_view(buf, static_cast<size_t>(n)));
  if (err && failure.ok()) failure = std::move(err);
  return n > 0 && err.ok();
}

// Capture's loop; returns with outputs still open when it stops waiting.
Error Exchange(CaptureInput& input, std::span<CaptureOutput> outputs,
               const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  // Only this side waits in poll; the child's end stays as it was.
  if (input.fd.valid() && ::fcntl(input.fd.get(), F_SETFL, O_NONBLOCK) != 0) return SyscallError("fcntl", errno);
  if (input.bytes.empty()) input.fd.Reset();

  std::vector<pollfd> polled;  // the outputs, then the input; poll skips a closed one (-1)
  for (const CaptureOutput& output : outputs) polled.push_back({output.fd.get(), POLLIN, 0});
  polled.push_back({input.fd.get(), POLLOUT, 0});
  size_t open = outputs.size();
  Error failure;
  while (open > 0) {
    // Checked on every turn: a child that never stops writing keeps poll from timing out.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return ErrCaptureDeadline;
    int ready = ::poll(polled.data(), polled.size(), PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return SyscallError("poll", errno);
    if (ready == 0) continue;
    if (polled.back().revents != 0) {
      Feed(input);
      polled.back().fd = input.fd.get();
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0 || Drain(outputs[i], failure)) continue;
      outputs[i].fd.Reset();
      polled[i].fd = -1;
      --open;
    }
  }
  return failure;
}

}  // namespace

Error Capture(CaptureInput input, std::span<CaptureOutput> outputs,
              std::optional<std::chrono::steady_clock::time_point> deadline) {
  Error err = Exchange(input, outputs, deadline);
  for (CaptureOutput& output : outputs) output.fd.Reset();
  return err;
}

}  // namespace base
