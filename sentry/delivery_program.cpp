/*
 * Encodes and decodes the line-based request that the delivery program reads, and implements the
 * transport that starts that program. Send asks for the command line, stores the event in the
 * spool when one is set, and builds a request naming the stored entry. It starts the child with
 * one pipe as standard input, another as standard error and the spool claim as descriptor 3. It
 * then writes the request, collects at most kMaxErrorBytes of error text and waits within timeout
 * plus grace. The loss notice is called at most once per transport.
 */
#include "sentry/delivery_program.h"

#include <signal.h>

#include <charconv>
#include <utility>

#include "base/format.h"
#include "base/process/capture.h"
#include "base/process/pipe.h"
#include "base/process/process.h"
#include "base/whitespace.h"
#include "sentry/event.h"
#include "sentry/gzip.h"
#include "sentry/spool.h"

namespace sentry {
namespace {

// Beyond this the program's standard error is not kept: a failure's text is one line.
constexpr size_t kMaxErrorBytes = 4096;

// Reads the request's lines one by one.
class LineReader {
 public:
  // The view points into the caller's text, which must outlive the reader.
  explicit LineReader(std::string_view text) : rest_(text) {}
  [[nodiscard]] std::expected<std::string_view, base::Error> Line() {
    size_t end = rest_.find('\n');
    // A last line without its line feed counts as cut short, so a request truncated mid-line is
    // refused.
    if (end == std::string_view::npos) return std::unexpected(base::Error::New("delivery request: cut short"));
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return line;
  }
  [[nodiscard]] std::expected<long long, base::Error> Number(const char* what) {
    auto line = Line();
    if (!line) return std::unexpected(line.error());
    long long n = 0;
    auto [end, ec] = std::from_chars(line->data(), line->data() + line->size(), n);
    // from_chars must consume the whole line. "15x" stops early, an empty line or an out-of-range
    // value sets ec, and a negative number is refused as well.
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

[[nodiscard]] std::expected<std::string, base::Error> EncodeDeliveryRequest(const DeliveryRequest& r) {
  std::string out = base::Sprintf("%d\n", static_cast<long long>(r.timeout.count()));
  bool whole = true;
  auto add = [&](const std::string& line) {
    // Every line is still appended and the failure is returned once at the end; a line feed inside
    // a field would shift all later lines on decoding.
    whole = whole && line.find('\n') == std::string::npos;
    out += line + "\n";
  };
  for (const std::string* line : {&r.url, &r.auth, &r.spool_dir, &r.project, &r.stored}) add(*line);
  add(std::to_string(r.routes.size()));
  for (const Route& route : r.routes) {
    for (const std::string* line : {&route.project, &route.url, &route.auth}) add(*line);
  }
  if (!whole) return std::unexpected(base::Error::New("delivery request: a line feed inside a line"));
  // The body is length-prefixed rather than a line, so it may hold line feeds: a body "a\nb\n" is
  // written as "4\n" followed by its four bytes.
  return out + std::to_string(r.body.size()) + "\n" + r.body;
}

[[nodiscard]] std::expected<DeliveryRequest, base::Error> DecodeDeliveryRequest(std::string_view text) {
  LineReader in(text);
  DeliveryRequest r;
  auto ms = in.Number("timeout");
  if (!ms) return std::unexpected(ms.error());
  // Zero is refused, so the program never runs with no time for its POST.
  if (*ms == 0) return std::unexpected(base::Error::New("delivery request: invalid timeout"));
  r.timeout = std::chrono::milliseconds(*ms);
  for (std::string* field : {&r.url, &r.auth, &r.spool_dir, &r.project, &r.stored}) {
    auto line = in.Line();
    if (!line) return std::unexpected(line.error());
    *field = std::string(*line);
  }
  auto routes = in.Number("route count");
  if (!routes) return std::unexpected(routes.error());
  // A count larger than the routes written runs out of lines and fails as cut short.
  for (long long i = 0; i < *routes; ++i) {
    Route route;
    for (std::string* field : {&route.project, &route.url, &route.auth}) {
      auto line = in.Line();
      if (!line) return std::unexpected(line.error());
      *field = std::string(*line);
    }
    r.routes.push_back(std::move(route));
  }
  // A sender killed while writing leaves a request that ends early; whatever the cut, it
  // must never be posted as if it were the event.
  auto length = in.Number("body length");
  if (!length) return std::unexpected(length.error());
  // Both a shorter and a longer rest fail: "8\nENVELOPE" passes, while one extra byte after it is
  // refused.
  if (static_cast<unsigned long long>(*length) != in.rest().size()) {
    return std::unexpected(base::Errorf("delivery request: cut short: a body of %d bytes, %d given", *length,
                                        static_cast<long long>(in.rest().size())));
  }
  r.body = std::string(in.rest());
  return r;
}

void DeliveryProgramTransport::UseSpool(base::FileSystem& fs, std::string dir, std::string project, Routes routes) {
  spool_fs_ = &fs;
  spool_dir_ = std::move(dir);
  project_ = std::move(project);
  routes_ = std::move(routes);
}

[[nodiscard]] std::expected<std::string, base::Error> DeliveryProgramTransport::Request(
    const Dsn& dsn, const std::string& body, const std::string& stored) const {
  DeliveryRequest r{timeout_, dsn.EnvelopeUrl(), dsn.AuthHeader(UserAgent()), body, spool_dir_, project_, {}, stored};
  // With no routes callback set, the request carries zero routes.
  if (routes_) r.routes = routes_();
  return EncodeDeliveryRequest(r);
}

// The event, claimed in the spool, or nothing when it cannot be kept there (the program then
// keeps it itself if the service cannot take it).
std::optional<SpooledEvent> DeliveryProgramTransport::StoreBeforeSending(const std::string& body) {
  if (spool_fs_ == nullptr || spool_dir_.empty()) return std::nullopt;
  // The body is the gzip-compressed envelope, while the spool keeps the uncompressed one. Any
  // failure here only means the event is not stored, and the send goes on.
  auto envelope = Gunzip(body);
  if (!envelope) return std::nullopt;
  auto stored = Spool(*spool_fs_, spool_dir_).StoreClaimed(project_, *envelope);
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

void DeliveryProgramTransport::Notice(const base::Error& err) {
  // std::exchange empties loss_notice_ before the call, so each transport notifies at most once
  // and later losses pass unnoticed.
  if (loss_notice_) std::exchange(loss_notice_, nullptr)(err);
}

base::Error DeliveryProgramTransport::Send(const Dsn& dsn, const std::string& body) {
  base::ChildOptions options;
  // The command line is asked for on every send, so a program that appears or moves later is
  // found.
  options.argv = argv_();
  if (options.argv.empty() || options.argv.front().empty()) {
    base::Error err = base::Error::New("send event: the delivery program cannot be found");
    Notice(err);
    return err;
  }
  // Claimed until both this process and the program have ended: a run that resends the spool
  // meanwhile leaves it to them.
  std::optional<SpooledEvent> stored = StoreBeforeSending(body);
  // Storing comes first so that the request can name the stored entry, or carry an empty name when
  // nothing was stored.
  auto request = Request(dsn, body, stored ? stored->name : "");
  // A request that cannot be encoded returns here without a notice.
  if (!request) return base::Errorf("send event: %w", request.error());
  auto input = base::NewPipe();
  if (!input) return base::Errorf("send event: %w", input.error());
  auto errors = base::NewPipe();
  if (!errors) return base::Errorf("send event: %w", errors.error());
  options.stdin_fd = input->read_end.get();
  options.stderr_fd = errors->write_end.get();
  if (stored && stored->claim) options.fd3 = stored->claim->Fd();
  auto child = base::Child::Start(options);
  // The program's copies are the only ones left, so its end of either pipe is seen.
  input->read_end.Reset();
  errors->write_end.Reset();
  if (!child) {
    base::Error err = base::Errorf("send event: %w", child.error());
    Notice(err);
    return err;
  }

  base::BoundedCapture said(kMaxErrorBytes);
  base::CaptureOutput outputs[] = {{std::move(errors->read_end), &said}};
  // A failure to hear the program out is treated as no answer: it is killed, not awaited.
  bool ended = base::Capture({std::move(input->write_end), *request}, outputs,
                             std::chrono::steady_clock::now() + timeout_ + grace_)
                   .ok();
  // The kill comes before Wait, so Wait cannot block on a hung program, and Wait reaps the child
  // either way.
  if (!ended) child->Signal(SIGKILL).IgnoreError();
  auto status = child->Wait();
  // The message gives timeout_ alone, without the grace.
  if (!ended) return base::Errorf("send event: no answer within %d ms", static_cast<long long>(timeout_.count()));
  if (!status) return base::Errorf("send event: %w", status.error());
  if (status->success()) return {};
  std::string_view text = base::TrimSpace(said.bytes());
  // The program's own trimmed words become the error; only when it said nothing is one made from
  // the program name and exit status.
  base::Error err = !text.empty() ? base::Error::New(std::string(text))
                                  : base::Errorf("send event: %s: %w", options.argv.front(), base::ExitError(*status));
  // Only the lost exit code is noticed; an ordinary failed delivery is just returned.
  if (status->exited && status->code == kLostExitCode) Notice(err);
  return err;
}

}  // namespace sentry
