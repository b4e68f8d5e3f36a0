#include "sentry/request_body.h"

#include <algorithm>

#include "sentry/gzip.h"

namespace sentry {
namespace {

// Rounds that shrink the event's bound before the last one, which cuts everything.
constexpr int kShrinkingRounds = 6;

}  // namespace

[[nodiscard]] std::expected<std::string, base::Error> EncodeRequestBody(const Event& event,
                                                                        std::chrono::system_clock::time_point sentAt,
                                                                        const BodyLimits& limits) {
  size_t bound = limits.event_bytes;
  for (int round = 0;; ++round) {
    const std::string envelope = EncodeEnvelope(event, sentAt, bound);
    auto body = Gzip(envelope);
    if (!body || body->size() <= limits.body_bytes || bound == 0) return body;
    if (round == kShrinkingRounds) {
      bound = 0;
      continue;
    }
    // What is cut compresses about as well as the whole, so the bound shrinks with the ratio of
    // the limit to the body, and a little more, so that one round is nearly always enough.
    const double ratio = static_cast<double>(limits.body_bytes) / static_cast<double>(body->size());
    bound = std::min(bound, static_cast<size_t>(static_cast<double>(envelope.size()) * ratio * 0.95));
  }
}

}  // namespace sentry
