#include "sentry/event.h"

#include <time.h>

#include <algorithm>

#include "base/format.h"
#include "base/json/json.h"
#include "base/random.h"
#include "base/utf8.h"

namespace sentry {

std::string UserAgent() { return base::Sprintf("%s/%s", kSdkName, kSdkVersion); }

[[nodiscard]] std::expected<std::string, base::Error> NewEventId() {
  auto uuid = base::NewRandomUuid();
  if (!uuid) return std::unexpected(base::Errorf("event id: %w", uuid.error()));
  return uuid->Hex();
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

constexpr std::string_view kCutMark = "...";

// How many bytes text takes inside a JSON string, quotes left out, as the writer encodes it.
// Lengths add up over pieces split where the writer's reading of characters splits the text.
size_t EncodedLength(std::string_view text, std::string& scratch) {
  scratch.clear();
  base::AppendJsonString(scratch, text);
  return scratch.size() - 2;
}

size_t EncodedLength(std::string_view text) {
  std::string scratch;
  return EncodedLength(text, scratch);
}

// The end of the piece of text that starts at start and holds whole characters, as the writer
// reads them, up to at least want bytes (or the end of text).
size_t PieceEnd(std::string_view text, size_t start, size_t want) {
  size_t end = start;
  while (end < text.size() && end - start < want) end += base::DecodeRune(text.substr(end)).size;
  return end;
}

// Cuts text to its longest prefix of whole characters that takes at most budget bytes
// encoded, and marks the cut; the result takes at most budget + 3. Blocks are measured at
// once, and only the block where the budget runs out character by character.
void CutToEncoded(std::string& text, size_t budget) {
  constexpr size_t kBlock = 4096;
  const std::string_view view = text;
  std::string scratch;
  size_t kept = 0, used = 0;
  for (size_t piece : {kBlock, size_t{1}}) {
    while (kept < view.size()) {
      size_t end = PieceEnd(view, kept, piece);
      size_t length = EncodedLength(view.substr(kept, end - kept), scratch);
      if (used + length > budget) break;
      used += length;
      kept = end;
    }
  }
  text.resize(kept);
  text += kCutMark;
}

}  // namespace

namespace {

// A value that EncodeEvent may cut.
struct CutValue {
  std::string* text;
  size_t length;     // encoded
  size_t order = 0;  // its place among the values it is cut with
};

// A member that EncodeEvent may leave out: an extra or a tag by its name, or a fingerprint
// entry by its place.
struct DroppedMember {
  std::map<std::string, std::string>* map;  // null for a fingerprint entry
  std::string name;
  size_t index;
  size_t length;  // what it takes encoded, with its separators
};

// Leaves out members of the event, the largest first, extras before tags and fingerprint
// entries, until what it takes (size, encoded) is at most maxBytes; returns the size left.
// Each member takes its name and value quoted, a colon and a comma (fingerprint entries no
// name and colon); a member whose map or list is left empty took more, so the size returned
// is never less than the event's.
size_t DropMembers(Event& event, size_t size, size_t maxBytes) {
  std::vector<DroppedMember> extras, labels;
  for (auto& [name, value] : event.extra) {
    extras.push_back({&event.extra, name, 0, EncodedLength(name) + EncodedLength(value) + 6});
  }
  for (auto& [name, value] : event.tags) {
    labels.push_back({&event.tags, name, 0, EncodedLength(name) + EncodedLength(value) + 6});
  }
  for (size_t i = 0; i < event.fingerprint.size(); ++i) {
    labels.push_back({nullptr, "", i, EncodedLength(event.fingerprint[i]) + 3});
  }
  auto larger = [](const DroppedMember& a, const DroppedMember& b) { return a.length > b.length; };
  std::stable_sort(extras.begin(), extras.end(), larger);
  std::stable_sort(labels.begin(), labels.end(), larger);
  std::vector<bool> dropped_entries(event.fingerprint.size());
  for (std::vector<DroppedMember>* members : {&extras, &labels}) {
    for (const DroppedMember& m : *members) {
      if (size <= maxBytes) break;
      if (m.map != nullptr) {
        m.map->erase(m.name);
      } else {
        dropped_entries[m.index] = true;
      }
      size -= std::min(size, m.length);
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < event.fingerprint.size(); ++i) {
    if (!dropped_entries[i]) event.fingerprint[kept++] = std::move(event.fingerprint[i]);
  }
  event.fingerprint.resize(kept);
  return size;
}

}  // namespace

std::string EncodeEvent(const Event& event, size_t maxBytes) {
  std::string out = EncodeWhole(event);
  if (out.size() <= maxBytes) return out;
  Event trimmed = event;
  // The values that may be cut, in the order they are cut from: the extras, then the message,
  // then the tags and the fingerprint. Encoded lengths add up, so the event's size is followed
  // without encoding it again.
  std::vector<CutValue> extras, message, labels;
  for (auto& [key, value] : trimmed.extra) extras.push_back({&value, EncodedLength(value)});
  message.push_back({&trimmed.message, EncodedLength(trimmed.message)});
  for (auto& [key, value] : trimmed.tags) labels.push_back({&value, EncodedLength(value)});
  for (std::string& entry : trimmed.fingerprint) labels.push_back({&entry, EncodedLength(entry)});
  for (std::string* text : {&trimmed.level, &trimmed.user.id, &trimmed.server_name}) {
    labels.push_back({text, EncodedLength(*text)});
  }
  size_t size = out.size();
  // Each cut either makes the event fit or leaves one more value at the bare mark, which is
  // never cut again. The largest is taken from a heap: an event may have members by the ten
  // thousand.
  const size_t mark = kCutMark.size();
  for (std::vector<CutValue>* values : {&extras, &message, &labels}) {
    // Of values alike in size, the first is cut first.
    for (size_t i = 0; i < values->size(); ++i) (*values)[i].order = i;
    auto smaller = [](const CutValue& a, const CutValue& b) {
      return a.length < b.length || (a.length == b.length && a.order > b.order);
    };
    std::make_heap(values->begin(), values->end(), smaller);
    while (size > maxBytes && !values->empty() && values->front().length > mark) {
      std::pop_heap(values->begin(), values->end(), smaller);
      CutValue victim = values->back();
      values->pop_back();
      const size_t excess = size - maxBytes;
      CutToEncoded(*victim.text, victim.length > excess + mark ? victim.length - excess - mark : 0);
      size = size - victim.length + EncodedLength(*victim.text);
    }
  }
  // Names are never cut, as two cut names could become one. When what is left at the mark is
  // still too much (names of any length, members without number), members go whole.
  if (size > maxBytes) DropMembers(trimmed, size, maxBytes);
  return EncodeWhole(trimmed);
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
