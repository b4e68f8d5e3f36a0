// An error-tracking event as the client sends it, and its encoding on the wire.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace sentry {

inline constexpr char kSdkName[] = "kovrin.faultrelay";
inline constexpr char kSdkVersion[] = "1.0.0";
inline constexpr char kPlatform[] = "native";

// The name and version by which requests introduce themselves ("kovrin.faultrelay/1.0.0").
std::string UserAgent();

// The service takes no event item above 1 MiB before compression, and no request body above
// 200 KB after it (see request_body.h).
inline constexpr size_t kMaxEventBytes = size_t{1} << 20;

struct User {
  std::string id;
};

struct Event {
  std::string event_id;  // 32 lower-case hex digits
  std::chrono::system_clock::time_point timestamp;
  std::string platform;
  std::string level;
  std::string message;
  std::string server_name;
  User user;
  std::map<std::string, std::string> tags;
  std::map<std::string, std::string> extra;
  std::vector<std::string> fingerprint;  // empty: left out
};

// A random (version 4) UUID as 32 lower-case hex digits; fails when the kernel gives no random
// bytes (see base::RandomBytes).
[[nodiscard]] std::expected<std::string, base::Error> NewEventId();

// RFC 3339 in UTC with microseconds: 2025-01-01T12:00:00.000123Z.
std::string FormatTimestamp(std::chrono::system_clock::time_point t);

// The event as one compact JSON object, with "sdk" {name, version}. When it would take more
// than maxBytes, the extra values are cut, the largest first, and should that not do, the
// message, then the tag values, fingerprint entries, level, user id and server name, the
// largest first, until it fits; "..." marks a cut value. Should even that not do (names of
// any length, members without number), whole members are left out, the largest first: the
// extras, then the tags and fingerprint entries. A value's size is what it takes encoded (a
// NUL byte takes six), and a cut never splits a character. Only a maxBytes below the event's
// skeleton (its id, time, platform and the marks) is not met.
std::string EncodeEvent(const Event& event, size_t maxBytes = kMaxEventBytes);

// The envelope carrying one event: its header line (event_id, sent_at, sdk), the item header
// line with the payload's length, the payload and a line feed.
std::string EncodeEnvelope(const Event& event, std::chrono::system_clock::time_point sentAt,
                           size_t maxEventBytes = kMaxEventBytes);

}  // namespace sentry
