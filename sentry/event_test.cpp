#include "sentry/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/json/json.h"
#include "sentry/gzip.h"
#include "testing/event_receiver.h"

namespace sentry {
namespace {

using ::testing::MatchesRegex;
using testing_support::JsonMemberText;

Event SampleEvent() {
  Event e;
  e.event_id = "9ec79c33ec9942ab8353589fcb2e04dc";
  e.timestamp = std::chrono::system_clock::from_time_t(1735732800) + std::chrono::microseconds(123);
  e.platform = kPlatform;
  e.level = "error";
  e.message = "command failed";
  e.server_name = "host1";
  e.user.id = "srv-1";
  e.tags = {{"name", "kovrinx-firewall"}};
  e.extra = {{"stdout", "out"}};
  e.fingerprint = {"a", "b"};
  return e;
}

TEST(EventTest, IdsAreRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewEventId().value();
    EXPECT_THAT(id, MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(EventTest, EncodesTheWireFields) {
  std::string json = EncodeEvent(SampleEvent());
  EXPECT_EQ(JsonMemberText(json, "event_id"), "9ec79c33ec9942ab8353589fcb2e04dc");
  EXPECT_EQ(JsonMemberText(json, "timestamp"), "2025-01-01T12:00:00.000123Z");
  EXPECT_EQ(JsonMemberText(json, "platform"), "native");
  EXPECT_EQ(JsonMemberText(json, "level"), "error");
  EXPECT_EQ(JsonMemberText(json, "logentry.formatted"), "command failed");
  EXPECT_EQ(JsonMemberText(json, "server_name"), "host1");
  EXPECT_EQ(JsonMemberText(json, "sdk.name"), kSdkName);
  EXPECT_EQ(JsonMemberText(json, "sdk.version"), kSdkVersion);
  EXPECT_EQ(JsonMemberText(json, "user.id"), "srv-1");
  EXPECT_EQ(JsonMemberText(json, "tags.name"), "kovrinx-firewall");
  EXPECT_EQ(JsonMemberText(json, "extra.stdout"), "out");
  EXPECT_EQ(JsonMemberText(json, "fingerprint"), "[\"a\",\"b\"]");

  Event plain = SampleEvent();
  plain.fingerprint.clear();
  EXPECT_EQ(JsonMemberText(EncodeEvent(plain), "fingerprint"), "<absent>");
}

TEST(EventTest, OversizedEventsLoseTheirLargestExtrasFirst) {
  Event e = SampleEvent();
  e.extra = {{"big", std::string(2000, 'x')}, {"mid", std::string(600, 'y')}, {"small", "keep"}};
  std::string json = EncodeEvent(e, 1200);
  EXPECT_LE(json.size(), 1200u);
  std::string big = JsonMemberText(json, "extra.big");
  EXPECT_THAT(big, MatchesRegex("x*\\.\\.\\."));
  EXPECT_EQ(JsonMemberText(json, "extra.small"), "keep");
  EXPECT_EQ(JsonMemberText(json, "logentry.formatted"), "command failed");

  // Escaped bytes count as what they take on the wire.
  e.extra = {{"ctl", std::string(3000, '\x01')}};
  json = EncodeEvent(e, 1000);
  EXPECT_LE(json.size(), 1000u);
  EXPECT_TRUE(base::ParseWholeJson(json).has_value());

  // With no extras left to cut the message goes too.
  e.extra.clear();
  e.message = std::string(5000, 'm');
  json = EncodeEvent(e, 1000);
  EXPECT_LE(json.size(), 1000u);
}

// A value is measured by what it takes on the wire, so an escaped byte (six bytes for a NUL)
// costs its escape and no more of a value is cut than the bound asks.
TEST(EventTest, ValuesAreCutByTheirEncodedLength) {
  Event e = SampleEvent();
  const std::string nuls(3'000'000, '\0');
  e.extra = {{"a", nuls}, {"b", nuls}, {"c", nuls}};
  std::string json = EncodeEvent(e);
  EXPECT_LE(json.size(), kMaxEventBytes);
  EXPECT_GT(json.size(), kMaxEventBytes - 16);
  // Two of them cut to the mark, the third to what the rest of a MiB holds.
  EXPECT_EQ(JsonMemberText(json, "extra.a"), "...");
  EXPECT_EQ(JsonMemberText(json, "extra.b"), "...");
  std::string c = JsonMemberText(json, "extra.c");
  EXPECT_GT(c.size(), 170'000u);
  EXPECT_EQ(c.find_first_not_of('\0'), c.size() - 3);
  EXPECT_TRUE(c.ends_with("..."));

  e.extra = {{"ctl", std::string(200'000, '\x01')}};
  std::string ctl = JsonMemberText(EncodeEvent(e), "extra.ctl");
  EXPECT_GT(ctl.size(), 170'000u);
  EXPECT_EQ(ctl.find_first_not_of('\x01'), ctl.size() - 3);
  EXPECT_TRUE(ctl.ends_with("..."));

  // A cut never splits a character.
  std::string accents;
  for (int i = 0; i < 1000; ++i) accents += "\xc3\xa9";
  e.extra = {{"fr", accents}};
  std::string fr = JsonMemberText(EncodeEvent(e, 1001), "extra.fr");
  ASSERT_GT(fr.size(), 3u);
  EXPECT_EQ(fr.size() % 2, 1u);
  EXPECT_TRUE(fr.ends_with("\xc3\xa9...")) << fr.size();
}

TEST(EventTest, EnvelopeOfOneEvent) {
  std::string envelope = EncodeEnvelope(SampleEvent(), std::chrono::system_clock::from_time_t(1735732801));
  std::string payload = EncodeEvent(SampleEvent());
  EXPECT_EQ(envelope,
            "{\"event_id\":\"9ec79c33ec9942ab8353589fcb2e04dc\",\"sent_at\":\"2025-01-01T12:00:01.000000Z\","
            "\"sdk\":{\"name\":\"kovrin.faultrelay\",\"version\":\"1.0.0\"}}\n"
            "{\"type\":\"event\",\"length\":" +
                std::to_string(payload.size()) + ",\"content_type\":\"application/json\"}\n" + payload + "\n");
}

TEST(GzipTest, RoundTrip) {
  std::string data;
  for (int i = 0; i < 10000; ++i) data += std::to_string(i) + ",";
  auto packed = Gzip(data);
  ASSERT_TRUE(packed.has_value());
  EXPECT_LT(packed->size(), data.size() / 2);
  EXPECT_EQ(Gunzip(*packed).value(), data);
  EXPECT_EQ(Gunzip(Gzip("").value()).value(), "");
  EXPECT_FALSE(Gunzip(packed->substr(0, packed->size() / 2)).has_value());
}

}  // namespace
}  // namespace sentry
