// A cron check-in: the service's account of one run of a monitored job, sent as an envelope
// item of its own ("check_in") to the same endpoint, with the same authentication, as events.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace sentry {

// Lets the first check-in make the monitor, or bring it up to date.
struct MonitorConfig {
  std::string crontab;                    // the schedule, "0 * * * *"
  std::optional<int64_t> checkin_margin;  // minutes a run may start late
  std::optional<int64_t> max_runtime;     // minutes a run may take
};

struct CheckIn {
  std::string check_in_id;  // 32 lower-case hex digits, the same for both check-ins of one run
  std::string monitor_slug;
  std::string status;              // "in_progress", "ok" or "error"
  std::optional<double> duration;  // seconds; with "ok" and "error" only
  std::optional<MonitorConfig> monitor_config;
};

// Filters the check-in's texts (the slug and the schedule) as an event's are (scrub.h).
void ScrubCheckIn(CheckIn& check_in, std::span<const std::string> knownSecrets);

// The envelope: its header line (sent_at, sdk), the item header line with the payload's
// length, the payload and a line feed.
std::string EncodeCheckInEnvelope(const CheckIn& check_in, std::chrono::system_clock::time_point sentAt);

// The envelope gzip-compressed, as a Transport sends it; a check-in is far below the
// service's size limits.
[[nodiscard]] std::expected<std::string, base::Error> EncodeCheckInBody(const CheckIn& check_in,
                                                                        std::chrono::system_clock::time_point sentAt);

}  // namespace sentry
