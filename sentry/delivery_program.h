// Delivery of events through a separate program, so that the reporter never loads the HTTP
// and TLS libraries itself: it starts the program only when an event is actually sent.
//
// The program reads one request on its standard input and makes the POST; it exits with 0
// once the service has taken the event, else with 1 and the failure's text on standard
// error. The request travels through a pipe, so the key is never on a command line, in an
// environment or in a file that other users can read.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sentry/client.h"

namespace sentry {

struct DeliveryRequest {
  std::chrono::milliseconds timeout{0};  // how long the POST may take
  std::string url;
  std::string auth;  // the X-Sentry-Auth value
  std::string body;  // the compressed envelope, posted as it is
};

// "TIMEOUT_MS\nURL\nAUTH\n" followed by the body.
std::string EncodeDeliveryRequest(const DeliveryRequest& request);
std::expected<DeliveryRequest, base::Error> DecodeDeliveryRequest(std::string_view text);

class DeliveryProgramTransport : public Transport {
 public:
  // The command line that starts the program, asked for at each send: finding the program
  // costs something, and most runs send nothing.
  using CommandLine = std::function<std::vector<std::string>()>;

  // The POST may take timeout; the program gets grace beyond it to end by itself before it
  // is killed.
  DeliveryProgramTransport(CommandLine argv, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds grace = std::chrono::seconds(2))
      : argv_(std::move(argv)), timeout_(timeout), grace_(grace) {}

  // Runs the program on this body and waits for it. A failure's text is the program's own
  // (which never holds the key), or says why the program gave none.
  base::Error Send(const Dsn& dsn, const std::string& body) override;

  // Called with the error, once, when the program cannot be started (it is missing, not
  // executable, or no process can be made): unlike a failed delivery, which the service
  // answers for, that loses every event unseen, so it is worth a word.
  void OnStartFailure(std::function<void(const base::Error&)> notice) { start_failure_notice_ = std::move(notice); }

 private:
  CommandLine argv_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds grace_;
  std::function<void(const base::Error&)> start_failure_notice_;
};

}  // namespace sentry
