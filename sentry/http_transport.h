// Synchronous delivery over HTTP(S) with libcurl: one POST per event, made inside the call.
//
// Only the delivery program links this: the reporter itself stays free of libcurl and TLS,
// which would cost every start more than a wrapped command's whole run.
#pragma once

#include <chrono>
#include <string>

#include "sentry/client.h"

namespace sentry {

// How the service took a request.
enum class Answer {
  kAccepted,    // 2xx: the event is there
  kRefused,     // 4xx other than 429: it never will be, however often it is sent
  kRetryLater,  // no answer (no connection, a timeout), 5xx, 429 or anything else
};

struct PostOutcome {
  Answer answer = Answer::kRetryLater;
  int status = 0;                       // the HTTP status; 0 when none came
  std::chrono::seconds retry_after{0};  // for a 429: how long the service wants nothing
  base::Error err;                      // why the event was not taken; empty when accepted
  // Why an event that the service cannot take now is not kept for later either (see
  // spool_delivery.h): it is lost.
  base::Error not_kept;
};

// The answer that a status means.
Answer AnswerOf(int status);

class HttpTransport : public Transport {
 public:
  explicit HttpTransport(std::chrono::milliseconds timeout = std::chrono::seconds(30)) : timeout_(timeout) {}

  // Posts the body to the DSN's envelope endpoint with its X-Sentry-Auth header.
  base::Error Send(const Dsn& dsn, const std::string& body) override;

  // POSTs the body (a gzip-compressed envelope) to url with the X-Sentry-Auth value auth,
  // within the timeout; proxies come from the usual environment variables (http_proxy, https_proxy,
  // all_proxy, no_proxy); TLS certificates and host names are verified; no redirect is
  // followed and nothing is retried. Any answer but 2xx is a failure, whose text names the
  // url but never the auth value. A 429 without a Retry-After the client can read means 60 s.
  PostOutcome Post(const std::string& url, const std::string& auth, const std::string& body) const;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace sentry
