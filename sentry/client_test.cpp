/*
 * Tests Client and Hub against RecordingTransport, which unpacks each gzip body it is given, keeps
 * its URL and payload, and returns whatever error the test sets. The tests check how the scope,
 * the option tags and the hook stack. They also check that an empty DSN sends nothing, that a
 * failed delivery gives no identifier, and that a malformed DSN's error leaves out the key.
 */
#include "sentry/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sentry/gzip.h"
#include "testing/event_receiver.h"

namespace sentry {
namespace {

using testing_support::JsonMemberText;

// Keeps what it was asked to send.
class RecordingTransport : public Transport {
 public:
  base::Error Send(const Dsn& dsn, const std::string& body) override {
    urls.push_back(dsn.EnvelopeUrl());
    std::string envelope = Gunzip(body).value();
    // The payload is the envelope's third line: it starts after the second line feed and stops
    // before the final one.
    size_t start = envelope.find('\n', envelope.find('\n') + 1) + 1;
    payloads.push_back(envelope.substr(start, envelope.size() - start - 1));
    // fail starts as a default error, so sends succeed until a test sets it.
    return fail;
  }
  std::vector<std::string> urls;
  std::vector<std::string> payloads;
  base::Error fail;
};

// The query part does not reach the envelope URL, as the first test expects.
constexpr char kDsn[] = "https://0123456789abcdef0123456789abcdef@errors.example.com/42?timeout=20";

TEST(ClientTest, CaptureAppliesScopeTagsAndHookInOrder) {
  RecordingTransport transport;
  ClientOptions options;
  options.dsn = kDsn;
  options.transport = &transport;
  options.tags = {{"env", "prod"}, {"name", "from-file"}, {"own", "from-file"}};
  options.server_name = "host1";
  options.before_send = [](Event e) {
    e.tags["server_id"] = "srv-9";
    return e;
  };
  auto client = Client::New(options);
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  Scope scope;
  scope.SetUser({.id = "srv-9"});
  scope.SetTag("name", "kovrinx-firewall");
  scope.SetTag("version", "");
  Hub hub(**client, scope);

  Event e = (*client)->EventFromMessage("boom", "critical");
  // Trace: name goes from "mine" to the scope's value, and version is added by the scope. env
  // comes from the options, while the options' name and own lose to what the event already holds.
  // The hook then overwrites the forged server_id.
  e.tags = {{"name", "mine"}, {"own", "mine"}, {"server_id", "forged"}};
  std::optional<std::string> id = hub.CaptureEvent(e);
  ASSERT_TRUE(id.has_value());
  ASSERT_EQ(transport.payloads.size(), 1u);
  EXPECT_EQ(transport.urls[0], "https://errors.example.com/api/42/envelope/");
  const std::string& json = transport.payloads[0];
  EXPECT_EQ(JsonMemberText(json, "event_id"), *id);
  EXPECT_EQ(JsonMemberText(json, "level"), "critical");
  EXPECT_EQ(JsonMemberText(json, "platform"), "native");
  // server_name comes from the options, so the host's own name is never asked for.
  EXPECT_EQ(JsonMemberText(json, "server_name"), "host1");
  EXPECT_EQ(JsonMemberText(json, "user.id"), "srv-9");
  EXPECT_EQ(JsonMemberText(json, "tags"),
            R"({"env":"prod","name":"kovrinx-firewall","own":"mine","server_id":"srv-9","version":""})");
}

TEST(ClientTest, EmptyDsnSendsNothingAndFailedDeliveryGivesNoId) {
  RecordingTransport transport;
  ClientOptions options;
  options.transport = &transport;
  auto disabled = Client::New(options);
  ASSERT_TRUE(disabled.has_value());
  EXPECT_FALSE((*disabled)->Enabled());
  Scope scope;
  EXPECT_EQ((*disabled)->CaptureEvent((*disabled)->EventFromMessage("m", "error"), scope), std::nullopt);
  EXPECT_TRUE(transport.payloads.empty());

  transport.fail = base::Error::New("unreachable");
  options.dsn = kDsn;
  auto client = Client::New(options);
  // The transport was reached, as the one recorded payload shows, yet the set failure makes the
  // result empty.
  EXPECT_EQ((*client)->CaptureEvent((*client)->EventFromMessage("m", "error"), scope), std::nullopt);
  EXPECT_EQ(transport.payloads.size(), 1u);
}

TEST(ClientTest, MalformedDsnFailsWithoutTheKey) {
  RecordingTransport transport;
  ClientOptions options;
  options.dsn = "https://0123456789abcdef0123456789abcdef@/42";
  options.transport = &transport;
  auto client = Client::New(options);
  ASSERT_FALSE(client.has_value());
  // The error names only what is wrong with the DSN, never its key.
  EXPECT_EQ(client.error().Text(), "invalid DSN: empty host");
}

}  // namespace
}  // namespace sentry
