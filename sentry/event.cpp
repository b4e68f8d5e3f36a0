#include "sentry/event.h"

#include <sys/random.h>
#include <time.h>

#include <algorithm>

#include "base/format.h"
#include "base/json.h"

namespace sentry {

std::string UserAgent() { return base::Sprintf("%s/%s", kSdkName, kSdkVersion); }

std::string NewEventId() {
  unsigned char bytes[16] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += n;
  }
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  time_t seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::microseconds(micros)).count();
  struct tm tm;
  gmtime_r(&seconds, &tm);
  char buf[32];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf, n) + base::Sprintf(".%06dZ", static_cast<long>(micros - int64_t{seconds} * 1000000));
}

namespace {

// The "sdk" member, the same in the envelope's header and in the event.
void WriteSdk(base::JsonWriter& w) {
  w.Key("sdk");
  w.BeginObject();
  w.Key("name");
  w.String(kSdkName);
  w.Key("version");
  w.String(kSdkVersion);
  w.EndObject();
}

void WriteStringMap(base::JsonWriter& w, const char* key, const std::map<std::string, std::string>& map) {
  if (map.empty()) return;
  w.Key(key);
  w.BeginObject();
  for (const auto& [k, v] : map) {
    w.Key(k);
    w.String(v);
  }
  w.EndObject();
}

std::string EncodeWhole(const Event& e) {
  std::string out;
  base::JsonWriter w(out);
  w.BeginObject();
  w.Key("event_id");
  w.String(e.event_id);
  w.Key("timestamp");
  w.String(FormatTimestamp(e.timestamp));
  w.Key("platform");
  w.String(e.platform);
  w.Key("level");
  w.String(e.level);
  w.Key("logentry");
  w.BeginObject();
  w.Key("formatted");
  w.String(e.message);
  w.EndObject();
  if (!e.server_name.empty()) {
    w.Key("server_name");
    w.String(e.server_name);
  }
  WriteSdk(w);
  w.Key("user");
  w.BeginObject();
  w.Key("id");
  w.String(e.user.id);
  w.EndObject();
  WriteStringMap(w, "tags", e.tags);
  WriteStringMap(w, "extra", e.extra);
  if (!e.fingerprint.empty()) {
    w.Key("fingerprint");
    w.BeginArray();
    for (const std::string& f : e.fingerprint) w.String(f);
    w.EndArray();
  }
  w.EndObject();
  return out;
}

// Cuts text by at least excess bytes (all of it if shorter) and marks the cut.
void Cut(std::string& text, size_t excess) {
  constexpr std::string_view kMark = "...";
  size_t keep = text.size() > excess + kMark.size() ? text.size() - excess - kMark.size() : 0;
  text.resize(keep);
  text += kMark;
}

}  // namespace

std::string EncodeEvent(const Event& event, size_t maxBytes) {
  std::string out = EncodeWhole(event);
  if (out.size() <= maxBytes) return out;
  Event trimmed = event;
  // A cut takes at least as many bytes out of the encoding as out of the value, so one cut
  // per value is nearly always enough; the loop ends when nothing is left to cut.
  while (out.size() > maxBytes) {
    size_t excess = out.size() - maxBytes;
    auto largest = std::max_element(trimmed.extra.begin(), trimmed.extra.end(),
                                    [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    std::string* victim = nullptr;
    if (largest != trimmed.extra.end() && largest->second.size() > 3) victim = &largest->second;
    else if (trimmed.message.size() > 3) victim = &trimmed.message;
    if (victim == nullptr) break;
    Cut(*victim, excess);
    out = EncodeWhole(trimmed);
  }
  return out;
}

std::string EncodeEnvelope(const Event& event, std::chrono::system_clock::time_point sentAt, size_t maxEventBytes) {
  std::string payload = EncodeEvent(event, maxEventBytes);
  std::string out;
  {
    base::JsonWriter w(out);
    w.BeginObject();
    w.Key("event_id");
    w.String(event.event_id);
    w.Key("sent_at");
    w.String(FormatTimestamp(sentAt));
    WriteSdk(w);
    w.EndObject();
  }
  out += base::Sprintf("\n{\"type\":\"event\",\"length\":%d,\"content_type\":\"application/json\"}\n",
                       static_cast<unsigned long>(payload.size()));
  out += payload;
  out += "\n";
  return out;
}

}  // namespace sentry
