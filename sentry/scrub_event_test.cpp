#include "sentry/scrub_event.h"

#include <gtest/gtest.h>

namespace sentry {
namespace {

const std::string kKeys[] = {"0123456789abcdef0123456789abcdef", ""};

TEST(ScrubEventTest, FiltersEveryTextButNames) {
  Event e;
  e.message = "Command [\"deploy\" \"--token=t-1\"] returned non-zero code 1,\n\t\tStderr: \n";
  e.level = "error";
  e.server_name = "web-3";
  e.user.id = "0123456789abcdef0123456789abcdef";
  e.tags = {{"password", "p-2"}, {"url", "https://u:p-3@h/"}, {"env", "prod"}, {"deploy_token", "plain"}};
  e.extra = {{"token", "plain"}, {"log", "secret: s-4"}, {"api_key", ""}};
  e.fingerprint = {"job", "auth=a-5"};
  ScrubEvent(e, kKeys);
  EXPECT_EQ(e.message, "Command [\"deploy\" \"--token=[Filtered]\"] returned non-zero code 1,\n\t\tStderr: \n");
  // A tag or an extra named like a secret is one, whatever its value looks like.
  EXPECT_EQ(e.tags, (std::map<std::string, std::string>{{"password", "[Filtered]"},
                                                        {"url", "https://u:[Filtered]@h/"},
                                                        {"env", "prod"},
                                                        {"deploy_token", "[Filtered]"}}));
  EXPECT_EQ(e.extra, (std::map<std::string, std::string>{
                         {"token", "[Filtered]"}, {"log", "secret: [Filtered]"}, {"api_key", ""}}));
  EXPECT_EQ(e.fingerprint, (std::vector<std::string>{"job", "auth=[Filtered]"}));
  EXPECT_EQ(e.level, "error");
  EXPECT_EQ(e.server_name, "web-3");
  EXPECT_EQ(e.user.id, "[Filtered]");
}

TEST(ScrubEventTest, ChunkedOutputIsScannedAcrossChunkBoundaries) {
  Event e;
  e.extra = {
      {"stdout_000", "a\n-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE"},
      {"stdout_001", "IDmN0base64\n"},
      {"stdout_002", "-----END EC PRIVATE KEY-----\nDB_PASSWORD=hun"},
      {"stdout_003", "ter2\n"},
      {"stderr", "token=x"},
      // A gap ends a series: after_000 stands alone and after_002 too.
      {"after_000", "password=one"},
      {"after_002", "two"},
      {"token_000", "plain"},
      {"token_001", "text"},
  };
  ScrubEvent(e, kKeys);
  EXPECT_EQ(e.extra, (std::map<std::string, std::string>{
                         {"stdout_000", "a\n-----BEGIN EC PRIVATE KEY-----\n[Filtered]"},
                         {"stdout_001", "\n"},
                         {"stdout_002", "-----END EC PRIVATE KEY-----\nDB_PASSWORD=[Filtered]"},
                         {"stdout_003", "\n"},
                         {"stderr", "token=[Filtered]"},
                         {"after_000", "password=[Filtered]"},
                         {"after_002", "two"},
                         {"token_000", "[Filtered]"},
                         {"token_001", "[Filtered]"},
                     }));
}

TEST(ScrubEventTest, NamesThatHoldASecretAreFilteredAndKeepTheirValues) {
  Event e;
  e.tags = {{"via ghp_16C7e42F292c6912E7710c838347Ae178B4a", "ci"}, {"env", "prod"}};
  e.extra = {
      {"https://u:p-1@h/", "first"},
      {"https://u:p-2@h/", "second"},
      {"https://u:[Filtered]@h/", "as written"},
      {"log", "plain"},
  };
  ScrubEvent(e, kKeys);
  EXPECT_EQ(e.tags, (std::map<std::string, std::string>{{"via [Filtered]", "ci"}, {"env", "prod"}}));
  // The two names that filtering makes the same as a third one are numbered.
  EXPECT_EQ(e.extra, (std::map<std::string, std::string>{
                         {"https://u:[Filtered]@h/", "as written"},
                         {"https://u:[Filtered]@h/_2", "first"},
                         {"https://u:[Filtered]@h/_3", "second"},
                         {"log", "plain"},
                     }));
}

}  // namespace
}  // namespace sentry
