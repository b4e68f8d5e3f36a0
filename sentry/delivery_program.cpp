#include "sentry/delivery_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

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

// The request in an in-memory file, positioned at its start for the program to read.
std::expected<base::UniqueFd, base::Error> RequestFile(const std::string& request) {
  base::UniqueFd fd(::memfd_create("event", MFD_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(base::SyscallError("memfd_create", errno));
  for (size_t done = 0; done < request.size();) {
    ssize_t n = ::write(fd.get(), request.data() + done, request.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::SyscallError("write request", errno));
    done += static_cast<size_t>(n);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return std::unexpected(base::SyscallError("seek request", errno));
  return fd;
}

// Reads the program's standard error until it closes or the deadline passes; false when the
// deadline passed first.
bool ReadUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buf[1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // on a poll failure too, so that the program is killed, not awaited
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (out.size() < kMaxErrorBytes) out.append(buf, std::min(static_cast<size_t>(n), kMaxErrorBytes - out.size()));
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
  return out + r.envelope;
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
  r.envelope = std::string(in.rest());
  return r;
}

void DeliveryProgramTransport::UseSpool(std::string dir, std::string project, Routes routes) {
  spool_dir_ = std::move(dir);
  project_ = std::move(project);
  routes_ = std::move(routes);
}

std::expected<std::string, base::Error> DeliveryProgramTransport::Request(const Dsn& dsn,
                                                                           const std::string& envelope) const {
  DeliveryRequest r{timeout_, dsn.EnvelopeUrl(), dsn.AuthHeader(UserAgent()), envelope, spool_dir_, project_, {}};
  if (routes_) r.routes = routes_();
  return EncodeDeliveryRequest(r);
}

base::Error DeliveryProgramTransport::Send(const Dsn& dsn, const std::string& envelope) {
  auto encoded = Request(dsn, envelope);
  if (!encoded) return base::Errorf("send event: %w", encoded.error());
  auto request = RequestFile(*encoded);
  if (!request) return base::Errorf("send event: %w", request.error());
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return base::Errorf("send event: %w", base::SyscallError("pipe", errno));
  base::UniqueFd err_read(err_pipe[0]);
  base::ChildOptions options;
  options.argv = argv_();
  options.stdin_fd = request->get();
  options.stderr_fd = err_pipe[1];
  auto child = base::Child::Start(options);
  ::close(err_pipe[1]);  // the program's copy is the only writer left, so its end is seen
  if (!child) return base::Errorf("send event: %w", child.error());

  std::string said;
  bool ended = ReadUntil(err_read.get(), std::chrono::steady_clock::now() + timeout_ + grace_, said);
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
