/*
 * Builds the body of a monitor check-in. EncodeCheckInEnvelope writes three newline-ended lines: a
 * header object with sent_at and the SDK name and version, an item header with type "check_in" and
 * the payload's byte length, and the payload. EncodeCheckInBody gzips that envelope and passes on
 * any gzip error. ScrubCheckIn edits a check-in in place, replacing known secrets in only the
 * monitor slug and the crontab.
 */
#include "sentry/check_in.h"

#include "base/format.h"
#include "base/json/json.h"
#include "sentry/event.h"
#include "sentry/gzip.h"
#include "sentry/scrub.h"

namespace sentry {
namespace {

// Key order is fixed. Optional duration, monitor_config, checkin_margin and max_runtime are
// written only when set, so an unset one is absent rather than null.
std::string EncodePayload(const CheckIn& c) {
  std::string out;
  base::JsonWriter w(out);
  w.BeginObject();
  w.Key("check_in_id");
  w.String(c.check_in_id);
  w.Key("monitor_slug");
  w.String(c.monitor_slug);
  w.Key("status");
  w.String(c.status);
  if (c.duration) {
    w.Key("duration");
    w.Double(*c.duration).IgnoreError();  // a measured duration is finite
  }
  if (c.monitor_config) {
    const MonitorConfig& m = *c.monitor_config;
    w.Key("monitor_config");
    w.BeginObject();
    w.Key("schedule");
    w.BeginObject();
    w.Key("type");
    // The schedule type is always "crontab", with the crontab text as its value.
    w.String("crontab");
    w.Key("value");
    w.String(m.crontab);
    w.EndObject();
    if (m.checkin_margin) {
      w.Key("checkin_margin");
      w.Int(*m.checkin_margin);
    }
    if (m.max_runtime) {
      w.Key("max_runtime");
      w.Int(*m.max_runtime);
    }
    w.EndObject();
  }
  w.EndObject();
  return out;
}

}  // namespace

void ScrubCheckIn(CheckIn& check_in, std::span<const std::string> knownSecrets) {
  check_in.monitor_slug = Scrub(check_in.monitor_slug, knownSecrets);
  if (check_in.monitor_config) check_in.monitor_config->crontab = Scrub(check_in.monitor_config->crontab, knownSecrets);
}

std::string EncodeCheckInEnvelope(const CheckIn& check_in, std::chrono::system_clock::time_point sentAt) {
  const std::string payload = EncodePayload(check_in);
  std::string out;
  {
    base::JsonWriter w(out);
    w.BeginObject();
    w.Key("sent_at");
    w.String(FormatTimestamp(sentAt));
    w.Key("sdk");
    w.BeginObject();
    w.Key("name");
    w.String(kSdkName);
    w.Key("version");
    w.String(kSdkVersion);
    w.EndObject();
    w.EndObject();
  }
  // The length counts the payload's bytes only, not the newline written after it.
  out += base::Sprintf("\n{\"type\":\"check_in\",\"length\":%d}\n", static_cast<unsigned long>(payload.size()));
  out += payload;
  out += "\n";
  return out;
}

[[nodiscard]] std::expected<std::string, base::Error> EncodeCheckInBody(const CheckIn& check_in,
                                                                        std::chrono::system_clock::time_point sentAt) {
  return Gzip(EncodeCheckInEnvelope(check_in, sentAt));
}

}  // namespace sentry
