#include "sentry/dsn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sentry {
namespace {

TEST(DsnTest, ParsesTheParts) {
  auto dsn = ParseDsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example.io/42?timeout=20");
  ASSERT_TRUE(dsn.has_value()) << dsn.error().Text();
  EXPECT_EQ(dsn->public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(dsn->secret_key, "");
  EXPECT_EQ(dsn->host, "o1.ingest.example.io");
  EXPECT_EQ(dsn->port, 443);
  EXPECT_EQ(dsn->project_id, "42");
  EXPECT_EQ(dsn->EnvelopeUrl(), "https://o1.ingest.example.io/api/42/envelope/");
  EXPECT_EQ(
      dsn->AuthHeader("kovrin.faultrelay/1.0"),
      "Sentry sentry_version=7, sentry_client=kovrin.faultrelay/1.0, sentry_key=0123456789abcdef0123456789abcdef");
}

TEST(DsnTest, PortPrefixAndSecret) {
  auto dsn = ParseDsn("http://pub:sec@127.0.0.1:8888/foo/bar/7");
  ASSERT_TRUE(dsn.has_value()) << dsn.error().Text();
  EXPECT_EQ(dsn->EnvelopeUrl(), "http://127.0.0.1:8888/foo/bar/api/7/envelope/");
  EXPECT_THAT(dsn->AuthHeader("c/1"), ::testing::EndsWith("sentry_key=pub, sentry_secret=sec"));
  EXPECT_EQ(ParseDsn("https://k@h:443/1")->EnvelopeUrl(), "https://h/api/1/envelope/");
  EXPECT_EQ(ParseDsn("http://k@h:443/1")->EnvelopeUrl(), "http://h:443/api/1/envelope/");
  // The last "@" ends the user part, so a secret may hold one.
  auto at = ParseDsn("https://pub:s@cret@h/1");
  ASSERT_TRUE(at.has_value()) << at.error().Text();
  EXPECT_EQ(at->host, "h");
  EXPECT_EQ(at->public_key, "pub");
  EXPECT_EQ(at->secret_key, "s@cret");
}

TEST(DsnTest, MalformedDsnsNeverEchoTheKey) {
  const char* kKey = "deadbeefdeadbeefdeadbeefdeadbeef";
  struct Case {
    std::string dsn;
    const char* reason;
  };
  const Case cases[] = {
      {std::string(kKey), "missing scheme"},
      {std::string("ftp://") + kKey + "@h/1", "unsupported scheme"},
      {std::string("https://:") + kKey + "@h/1", "empty public key"},
      {"https://h/1", "missing public key"},
      {std::string("https://") + kKey + "@:8888/1", "empty host"},
      {std::string("https://") + kKey + "@h", "missing project id"},
      {std::string("https://") + kKey + "@h/", "empty project id"},
      {std::string("https://") + kKey + "@h/42/", "empty project id"},
      {std::string("https://") + kKey + "@h/abc", "project id is not a number"},
      {std::string("https://") + kKey + "@h:wat/1", "invalid port"},
      {std::string("https://") + kKey + "@h:70000/1", "invalid port"},
      {std::string("https://") + kKey + "@h:0/1", "invalid port"},
      {"", "missing scheme"},
      {std::string("https://") + kKey + "@h/1\nhttps://" + kKey + "@h/2", "control character or white space"},
      {std::string("https://") + kKey + "@h/1 #comment", "control character or white space"},
      {std::string("https://") + kKey + "@h\t/1", "control character or white space"},
      {std::string("https://") + kKey + "@h/1\r", "control character or white space"},
      {std::string("https://") + kKey + std::string("\0@h/1", 5), "control character or white space"},
      {std::string("https://") + kKey + "@h\x7f/1", "control character or white space"},
      {std::string("https://") + kKey + "@h/1\xc2\xa0", "control character or white space"},
  };
  for (const Case& c : cases) {
    auto dsn = ParseDsn(c.dsn);
    ASSERT_FALSE(dsn.has_value()) << c.dsn;
    EXPECT_EQ(dsn.error().Text(), std::string("invalid DSN: ") + c.reason) << c.dsn;
    EXPECT_THAT(dsn.error().Text(), ::testing::Not(::testing::HasSubstr("deadbeef")));
  }
}

}  // namespace
}  // namespace sentry
