// What the delivery program does with one request: it sends the request's event, keeps it in
// the spool when the service cannot take it now, and resends the spool once the service takes
// events again.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/fs/filesystem.h"
#include "sentry/delivery_program.h"
#include "sentry/http_transport.h"
#include "sentry/spool.h"

namespace sentry {

// A resend is not started with less time than this left: it would end as a timeout, and the
// event might reach the service and still be kept for yet another send.
inline constexpr std::chrono::seconds kMinResendTime{2};

struct SpoolDeliveryHooks {
  // One POST of a compressed envelope, within timeout.
  std::function<PostOutcome(const std::string& url, const std::string& auth, const std::string& body,
                            std::chrono::milliseconds timeout)>
      post;
  base::FileSystem* fs = nullptr;
  // Holds, for the rest of the run, the lock that lets one run at a time resend the spool in
  // dir; false when another run holds it.
  std::function<bool(const std::string& dir)> lockForResend;
  std::function<std::chrono::steady_clock::time_point()> steadyNow = std::chrono::steady_clock::now;
  Spool::Clock wallNow = std::chrono::system_clock::now;
};

// Sends the request's event. An event that the service cannot take now (no answer, 5xx, 429
// or 413) is kept in the request's spool (put back, when the reporter stored it before this
// POST; stored, else; the outcome's not_kept says why it could not be), and a 429 holds the
// spool back for as long as the service asks. An event stored before the POST is removed once
// the service has taken or refused it. Once the service has taken the event, the spool is resent, oldest first,
// within what is left of the request's timeout. The outcome is the request's own event's: the
// spool never changes it, and a spool that cannot be written is as if there were none.
PostOutcome DeliverWithSpool(const DeliveryRequest& request, const SpoolDeliveryHooks& hooks);

// The envelope with its header's sent_at set to now, as the service reads it to tell how far
// the sender's clock is off; unchanged when its header cannot be read.
std::string WithSentAt(const std::string& envelope, std::chrono::system_clock::time_point now);

}  // namespace sentry
