// faultrelay-deliver: makes the HTTP requests of an event for faultrelay, which starts it
// only when an event is sent (see delivery_program.h), and keeps and resends the events that
// the service could not take (see spool_delivery.h).
#include <unistd.h>

#include <optional>
#include <string>

#include "base/fs/filesystem.h"
#include "base/io.h"
#include "base/print.h"
#include "sentry/delivery_program.h"
#include "sentry/http_transport.h"
#include "sentry/spool_delivery.h"
#include "sentry/spool_lock.h"

int main() {
  base::FdReader in(STDIN_FILENO);
  base::FdWriter err(STDERR_FILENO);
  std::string text;
  base::Error failed = base::ReadAll(in, text);
  if (failed.ok()) {
    auto request = sentry::DecodeDeliveryRequest(text);
    if (request) {
      std::optional<sentry::SpoolLock> lock;  // held until the program ends
      sentry::SpoolDeliveryHooks hooks{
          .post =
              [](const std::string& url, const std::string& auth, const std::string& body,
                 std::chrono::milliseconds timeout) { return sentry::HttpTransport(timeout).Post(url, auth, body); },
          .fs = &base::OsFileSystem(),
          .lockForResend =
              [&lock](const std::string& dir) {
                lock.reset();
                if (auto taken = sentry::SpoolLock::TryTake(base::OsFileSystem(), dir)) lock.emplace(std::move(*taken));
                return lock.has_value();
              },
      };
      sentry::PostOutcome outcome = sentry::DeliverWithSpool(*request, hooks);
      if (outcome.not_kept) {
        base::Fprintf(err, "event lost: %v; not kept: %v\n", outcome.err, outcome.not_kept);
        return sentry::kLostExitCode;
      }
      failed = outcome.err;
    } else {
      failed = request.error();
    }
  }
  if (failed.ok()) return 0;
  base::Fprintf(err, "%v\n", failed);
  return 1;
}
