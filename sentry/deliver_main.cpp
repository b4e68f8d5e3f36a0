// faultrelay-deliver: makes the one HTTP request of an event for faultrelay, which starts it
// only when an event is sent (see delivery_program.h).
#include <unistd.h>

#include <string>

#include "base/io.h"
#include "sentry/delivery_program.h"
#include "sentry/http_transport.h"

int main() {
  base::FdReader in(STDIN_FILENO);
  base::FdWriter err(STDERR_FILENO);
  std::string text;
  base::Error failed = base::ReadAll(in, text);
  if (failed.ok()) {
    auto request = sentry::DecodeDeliveryRequest(text);
    if (request) {
      failed = sentry::HttpTransport(request->timeout).Post(request->url, request->auth, request->body);
    } else {
      failed = request.error();
    }
  }
  if (failed.ok()) return 0;
  base::WriteAll(err, failed.Text() + "\n").IgnoreError();
  return 1;
}
