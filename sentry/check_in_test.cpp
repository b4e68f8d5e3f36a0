/*
 * Tests the cron check-in encoding and filtering. Each test builds a CheckIn and then encodes it
 * to an envelope, encodes it to its gzip body (undone with Gunzip), or scrubs it. It then compares
 * the envelope's lines or the scrubbed fields with exact texts. Lines splits an envelope into its
 * header, item header and payload, so each part can be checked on its own.
 */
#include "sentry/check_in.h"

#include <gtest/gtest.h>

#include "sentry/gzip.h"
#include "testing/event_receiver.h"

namespace sentry {
namespace {

using testing_support::JsonMemberText;

// A fixed send time, so that the sent_at text of the envelope header is the same in every run.
const auto kSentAt = std::chrono::system_clock::time_point(std::chrono::seconds(1735732800));

// The envelope's three lines: its header, the item's header and the payload.
std::vector<std::string> Lines(const std::string& envelope) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each line ends at its line feed; start ends one past the last line feed found.
  for (size_t nl; (nl = envelope.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(envelope.substr(start, nl - start));
  }
  // Text after the last line feed would be left out of lines, so this catches an envelope that
  // does not end with one.
  EXPECT_EQ(start, envelope.size()) << "the envelope ends with a line feed";
  return lines;
}

TEST(CheckInTest, ClosingCheckInWithItsMonitorsConfiguration) {
  CheckIn c{.check_in_id = "0123456789abcdef0123456789abcdef",
            .monitor_slug = "nightly-backup",
            .status = "error",
            .duration = 12.5,
            .monitor_config = MonitorConfig{.crontab = "0 3 * * *", .checkin_margin = 5, .max_runtime = 60}};
  auto lines = Lines(EncodeCheckInEnvelope(c, kSentAt));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            R"({"sent_at":"2025-01-01T12:00:00.000000Z","sdk":{"name":"kovrin.faultrelay","version":"1.0.0"}})");
  // The item header's length is the payload's byte count, computed here from the payload actually
  // encoded.
  EXPECT_EQ(lines[1], R"({"type":"check_in","length":)" + std::to_string(lines[2].size()) + "}");
  EXPECT_EQ(lines[2],
            R"({"check_in_id":"0123456789abcdef0123456789abcdef","monitor_slug":"nightly-backup","status":"error",)"
            R"("duration":12.5,"monitor_config":{"schedule":{"type":"crontab","value":"0 3 * * *"},)"
            R"("checkin_margin":5,"max_runtime":60}})");
}

TEST(CheckInTest, InProgressCheckInCarriesNoDurationAndOnlyTheConfigurationGiven) {
  CheckIn c{.check_in_id = "0123456789abcdef0123456789abcdef",
            .monitor_slug = "job",
            .status = "in_progress",
            .duration = std::nullopt,
            .monitor_config = MonitorConfig{.crontab = "*/5 * * * *", .checkin_margin = {}, .max_runtime = {}}};
  auto body = EncodeCheckInBody(c, kSentAt);
  ASSERT_TRUE(body.has_value());
  auto lines = Lines(Gunzip(*body).value());
  ASSERT_EQ(lines.size(), 3u);
  // With "in_progress", duration is left out entirely rather than written as null.
  EXPECT_EQ(JsonMemberText(lines[2], "duration"), "<absent>");
  // Unset margin and runtime are left out, so the configuration holds the schedule alone.
  EXPECT_EQ(JsonMemberText(lines[2], "monitor_config"), R"({"schedule":{"type":"crontab","value":"*/5 * * * *"}})");
}

TEST(CheckInTest, TextsAreFilteredAsAnEventsAre) {
  CheckIn c{
      .check_in_id = "0123456789abcdef0123456789abcdef",
      .monitor_slug = "sync-0123456789abcdef0123456789abcdef",
      .status = "ok",
      .duration = 1,
      .monitor_config = MonitorConfig{.crontab = "token=hunter22 * * * *", .checkin_margin = {}, .max_runtime = {}}};
  const std::string keys[] = {"0123456789abcdef0123456789abcdef"};
  ScrubCheckIn(c, keys);
  EXPECT_EQ(c.monitor_slug, "sync-[Filtered]");
  EXPECT_EQ(c.monitor_config->crontab, "token=[Filtered] * * * *");
  // check_in_id equals the known secret yet is unchanged: only the slug and the schedule are
  // filtered.
  EXPECT_EQ(c.check_in_id, "0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace sentry
