#include "sentry/delivery_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "base/filesystem.h"
#include "base/format.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "base/whitespace.h"
#include "sentry/event.h"

namespace sentry {
namespace {

// Beyond this the program's standard error is not kept: a failure's text is one line.
constexpr size_t kMaxErrorBytes = 4096;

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

// Feeds request to the program's standard input (non-blocking on this side) and reads its
// standard error until the program closes it or the deadline passes; false when the deadline
// passed first. Input the program stops reading is left unsent.
bool Converse(base::UniqueFd& input, std::string_view request, int err_fd,
              std::chrono::steady_clock::time_point deadline, std::string& said) {
  char buf[1024];
  if (request.empty()) input.Reset();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{err_fd, POLLIN, 0}, {input.get(), POLLOUT, 0}};  // poll skips a closed input
    int ready = ::poll(p, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // on a poll failure too, so that the program is killed, not awaited
    if (p[1].revents != 0) {
      ssize_t n = WriteToPipe(input.get(), request);
      if (n > 0) request.remove_prefix(static_cast<size_t>(n));
      // All of it sent, or the program stopped reading.
      if (request.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) input.Reset();
    }
    if (p[0].revents != 0) {
      ssize_t n = ::read(err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      if (said.size() < kMaxErrorBytes) said.append(buf, std::min(static_cast<size_t>(n), kMaxErrorBytes - said.size()));
    }
  }
}

// Reads the request's lines one by one.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  std::expected<std::string_view, base::Error> Line() {
    size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return std::unexpected(base::Error::New("delivery request: cut short"));
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return line;
  }
  std::expected<long long, base::Error> Number(const char* what) {
    auto line = Line();
    if (!line) return std::unexpected(line.error());
    long long n = 0;
    auto [end, ec] = std::from_chars(line->data(), line->data() + line->size(), n);
    if (ec != std::errc() || end != line->data() + line->size() || n < 0) {
      return std::unexpected(base::Errorf("delivery request: invalid %s", what));
    }
    return n;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace

std::expected<std::string, base::Error> EncodeDeliveryRequest(const DeliveryRequest& r) {
  std::string out = base::Sprintf("%d\n", static_cast<long long>(r.timeout.count()));
  bool whole = true;
  auto add = [&](const std::string& line) {
    whole = whole && line.find('\n') == std::string::npos;
    out += line + "\n";
  };
  for (const std::string* line : {&r.url, &r.auth, &r.spool_dir, &r.project}) add(*line);
  add(std::to_string(r.routes.size()));
  for (const Route& route : r.routes) {
    for (const std::string* line : {&route.project, &route.url, &route.auth}) add(*line);
  }
  if (!whole) return std::unexpected(base::Error::New("delivery request: a line feed inside a line"));
  return out + r.body;
}

std::expected<DeliveryRequest, base::Error> DecodeDeliveryRequest(std::string_view text) {
  LineReader in(text);
  DeliveryRequest r;
  auto ms = in.Number("timeout");
  if (!ms) return std::unexpected(ms.error());
  if (*ms == 0) return std::unexpected(base::Error::New("delivery request: invalid timeout"));
  r.timeout = std::chrono::milliseconds(*ms);
  for (std::string* field : {&r.url, &r.auth, &r.spool_dir, &r.project}) {
    auto line = in.Line();
    if (!line) return std::unexpected(line.error());
    *field = std::string(*line);
  }
  auto routes = in.Number("route count");
  if (!routes) return std::unexpected(routes.error());
  for (long long i = 0; i < *routes; ++i) {
    Route route;
    for (std::string* field : {&route.project, &route.url, &route.auth}) {
      auto line = in.Line();
      if (!line) return std::unexpected(line.error());
      *field = std::string(*line);
    }
    r.routes.push_back(std::move(route));
  }
  r.body = std::string(in.rest());
  return r;
}

void DeliveryProgramTransport::UseSpool(std::string dir, std::string project, Routes routes) {
  spool_dir_ = std::move(dir);
  project_ = std::move(project);
  routes_ = std::move(routes);
}

std::expected<std::string, base::Error> DeliveryProgramTransport::Request(const Dsn& dsn,
                                                                           const std::string& body) const {
  DeliveryRequest r{timeout_, dsn.EnvelopeUrl(), dsn.AuthHeader(UserAgent()), body, spool_dir_, project_, {}};
  if (routes_) r.routes = routes_();
  return EncodeDeliveryRequest(r);
}

base::Error DeliveryProgramTransport::Send(const Dsn& dsn, const std::string& body) {
  auto request = Request(dsn, body);
  if (!request) return base::Errorf("send event: %w", request.error());
  int in_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return base::Errorf("send event: %w", base::SyscallError("pipe", errno));
  base::UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return base::Errorf("send event: %w", base::SyscallError("pipe", errno));
  base::UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  // Only this side waits in poll; the program reads its standard input as a plain pipe.
  if (::fcntl(in_write.get(), F_SETFL, O_NONBLOCK) != 0) {
    return base::Errorf("send event: %w", base::SyscallError("fcntl", errno));
  }
  base::ChildOptions options;
  options.argv = argv_();
  options.stdin_fd = in_read.get();
  options.stderr_fd = err_write.get();
  auto child = base::Child::Start(options);
  // The program's copies are the only ones left, so its end of either pipe is seen.
  in_read.Reset();
  err_write.Reset();
  if (!child) {
    base::Error err = base::Errorf("send event: %w", child.error());
    if (start_failure_notice_) std::exchange(start_failure_notice_, nullptr)(err);
    return err;
  }

  std::string said;
  bool ended = Converse(in_write, *request, err_read.get(), std::chrono::steady_clock::now() + timeout_ + grace_, said);
  if (!ended) child->Signal(SIGKILL).IgnoreError();
  auto status = child->Wait();
  if (!ended) return base::Errorf("send event: no answer within %d ms", static_cast<long long>(timeout_.count()));
  if (!status) return base::Errorf("send event: %w", status.error());
  if (status->success()) return {};
  std::string_view text = base::TrimSpace(said);
  if (!text.empty()) return base::Error::New(std::string(text));
  return base::Errorf("send event: %s: %w", options.argv.front(), base::ExitError(*status));
}

}  // namespace sentry
