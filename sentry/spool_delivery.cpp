#include "sentry/spool_delivery.h"

#include <algorithm>

#include "base/json/json.h"
#include "sentry/event.h"
#include "sentry/gzip.h"

namespace sentry {
namespace {

const Route* RouteOf(const std::vector<Route>& routes, const std::string& project) {
  for (const Route& route : routes) {
    if (route.project == project) return &route;
  }
  return nullptr;
}

// A hold beyond the life of any stored event would only keep new ones from being resent.
void Hold(Spool& spool, const PostOutcome& outcome, std::chrono::system_clock::time_point now) {
  if (outcome.status == 429) spool.HoldUntil(now + std::min(outcome.retry_after, SpoolLimits{}.max_age)).IgnoreError();
}

// Sends the stored events, oldest first, until the time runs out or the service stops taking
// them.
//
// No stored event is lost: an event is claimed (renamed) before its POST and removed or put
// back only once the answer is known, and a claim that a killed run left behind is put back
// by the next run, which sends it again. Whether that interrupted POST reached the service
// cannot be known, so such an event, like one whose POST timed out, may arrive twice (with
// the same event id); an event whose answer came arrives once. Every other step is one
// rename or one removal, so a kill there changes nothing.
void Resend(Spool& spool, const DeliveryRequest& request, const SpoolDeliveryHooks& hooks,
            std::chrono::steady_clock::time_point deadline) {
  // Not even the lock file is made in a folder that the spool refuses.
  if (spool.CheckFolder() || !hooks.lockForResend(spool.dir())) return;
  spool.ReleaseInterrupted().IgnoreError();
  if (spool.Held()) return;
  if (spool.Trim()) return;
  auto names = spool.List();
  if (!names) return;
  for (const std::string& name : *names) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - hooks.steadyNow());
    if (left < kMinResendTime) return;
    auto event = spool.Claim(name);
    if (!event) continue;  // taken by another run, or damaged and gone
    const Route* route = RouteOf(request.routes, event->project);
    if (route == nullptr) {  // its project has no usable DSN now: kept for a later run
      spool.Release(*event).IgnoreError();
      continue;
    }
    auto body = Gzip(WithSentAt(event->envelope, hooks.wallNow()));
    if (!body) {  // no memory for it now: kept for a later run
      spool.Release(*event).IgnoreError();
      return;
    }
    PostOutcome outcome = hooks.post(route->url, route->auth, *body, left);
    if (outcome.answer == Answer::kRetryLater) {
      spool.Release(*event).IgnoreError();
      Hold(spool, outcome, hooks.wallNow());
      return;
    }
    spool.Remove(*event).IgnoreError();
  }
}

}  // namespace

PostOutcome DeliverWithSpool(const DeliveryRequest& request, const SpoolDeliveryHooks& hooks) {
  const auto deadline = hooks.steadyNow() + request.timeout;
  PostOutcome outcome = hooks.post(request.url, request.auth, request.body, request.timeout);
  // A 413 comes for an event already cut to the service's size: the service may take it later.
  const bool keep = outcome.answer == Answer::kRetryLater || outcome.status == 413;
  if (request.spool_dir.empty()) {
    if (keep) outcome.not_kept = base::Error::New("no spool");
    return outcome;
  }
  Spool spool(*hooks.fs, request.spool_dir, hooks.wallNow);
  if (!request.stored.empty()) {
    // Stored before this POST, by the reporter: put back for later, or done with.
    const SpooledEvent stored{request.stored, request.project, {}, nullptr};
    base::Error done = keep ? spool.Release(stored) : spool.Remove(stored);
    // A claim that cannot be put back now is put back by the next run that resends.
    done.IgnoreError();
  } else if (keep) {
    // Kept as the envelope itself, so that a resend can tell the service when it was sent.
    auto envelope = Gunzip(request.body);
    outcome.not_kept = envelope ? spool.Store(request.project, *envelope) : envelope.error();
  }
  if (keep) {
    Hold(spool, outcome, hooks.wallNow());
  } else if (outcome.answer == Answer::kAccepted) {
    Resend(spool, request, hooks, deadline);
  }
  return outcome;
}

std::string WithSentAt(const std::string& envelope, std::chrono::system_clock::time_point now) {
  size_t end = envelope.find('\n');
  if (end == std::string::npos) return envelope;
  auto header = base::ParseWholeJson(std::string_view(envelope).substr(0, end));
  if (!header || !header->IsObject()) return envelope;
  auto member = header->FindMember("sent_at");
  if (member == header->MemberEnd()) return envelope;
  std::string sent_at = FormatTimestamp(now);
  member->value.SetString(sent_at.data(), static_cast<rapidjson::SizeType>(sent_at.size()), header->GetAllocator());
  auto text = base::EncodeJson(*header);
  if (!text) return envelope;
  return *text + envelope.substr(end);
}

}  // namespace sentry
