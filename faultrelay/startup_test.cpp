#include "faultrelay/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/fs/mem_filesystem.h"
#include "faultrelay/args.h"
#include "faultrelay/server_id.h"
#include "faultrelay/testing/put_file.h"
#include "sentry/delivery_program.h"
#include "sentry/gzip.h"
#include "testing/temp_dir.h"

namespace faultrelay {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Main with every outside effect replaced: the filesystem in memory, the delivery program a
// script that keeps the request it is given.
class MainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string script = dir_.Join("deliver");
    testing_support::WriteFileOrDie(script, "#!/bin/sh\ncat >> " + dir_.Join("requests") + "\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    hooks_.exit = [](int) { FAIL() << "Main ends through its return value"; };
    hooks_.readConfig = [this](const std::string&, base::FileSystem&) { return agent::ConfigResult{config_, {}}; };
    hooks_.lookupProduct = [this] {
      ++product_lookups_;
      return Product{"kovrin-antivirus", "6.1-2"};
    };
    hooks_.lookupServerID = [](base::FileSystem&) { return std::string("srv-9"); };
    hooks_.stdoutWriter = &out_;
    hooks_.stderrWriter = &err_;
    hooks_.stdinReader = &in_;
    hooks_.fs = fs_.get();
    hooks_.deliveryProgram = [script] { return script; };
    Put(*fs_, "/opt/alt/python38/share/kovrinx/sentry", "https://0123456789abcdef0123456789abcdef@errors.example/42");
  }

  std::string Requests() {
    std::string path = dir_.Join("requests");
    return access(path.c_str(), F_OK) == 0 ? testing_support::ReadFileOrDie(path) : "";
  }

  testing_support::TempDir dir_;
  std::unique_ptr<base::FileSystem> fs_ = base::NewMemFileSystem();
  agent::Config config_;
  int product_lookups_ = 0;
  base::StringWriter out_, err_;
  base::StringReader in_{""};
  Hooks hooks_;
};

TEST_F(MainTest, UnknownProjectIsACommandLineError) {
  EXPECT_EQ(Main({"-p", "Agent", "--message", "m"}, hooks_), 2);
  EXPECT_EQ(err_.bytes(), "faultrelay: unknown project: Agent\n");
  EXPECT_EQ(Requests(), "");
}

TEST_F(MainTest, HelpAndVersionAreAnsweredBeforeAnythingIsRead) {
  hooks_.readConfig = [](const std::string&, base::FileSystem&) {
    ADD_FAILURE() << "the configuration was read";
    return agent::ConfigResult{};
  };
  hooks_.version = "7.7.7";
  EXPECT_EQ(Main({"--help"}, hooks_), 0);
  EXPECT_EQ(out_.bytes(), kUsage);
  EXPECT_EQ(Main({"-p", "scripts", "--version"}, hooks_), 0);
  EXPECT_EQ(out_.bytes(), std::string(kUsage) + "faultrelay (kovrin-common) 7.7.7\n");
  EXPECT_EQ(err_.bytes(), "");
  EXPECT_EQ(Requests(), "");
}

TEST_F(MainTest, AMalformedConfigurationEndsTheRunBeforeTheCommandStarts) {
  hooks_.readConfig = DefaultHooks().readConfig;
  Put(*fs_, kMergedConfigPath, "ERROR_REPORTING: [enable\n");
  const std::string ran = dir_.Join("ran");
  EXPECT_EQ(Main({"--", "/bin/sh", "-c", "touch " + ran}, hooks_), 1);
  EXPECT_THAT(err_.bytes(), MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} config is empty: "
                                         "yaml: /etc/sysconfig/kovrinx/kovrinx-merged.config: line 2: .+\n"));
  EXPECT_EQ(out_.bytes(), "");
  EXPECT_NE(access(ran.c_str(), F_OK), 0) << "the command ran";
  EXPECT_EQ(Requests(), "");
}

TEST_F(MainTest, EveryMistypedKeyOfTheConfigurationIsNamedOnTheOneLine) {
  hooks_.readConfig = DefaultHooks().readConfig;
  Put(*fs_, kMergedConfigPath, "ERROR_REPORTING:\n  enable: flase\nINCIDENT_LOGGING:\n  num_days: abc\n");
  EXPECT_EQ(Main({"--", "/bin/true"}, hooks_), 1);
  std::string line = err_.bytes().substr(err_.bytes().find("config is empty"));
  EXPECT_EQ(line,
            "config is empty: yaml: /etc/sysconfig/kovrinx/kovrinx-merged.config: "
            "line 2: ERROR_REPORTING.enable: cannot read \"flase\" as a boolean; "
            "line 4: INCIDENT_LOGGING.num_days: cannot read \"abc\" as an integer\n");
}

TEST_F(MainTest, TheProductIsLookedUpOnlyForAnEventThatIsSent) {
  EXPECT_EQ(Main({"--", "/bin/true"}, hooks_), 0);
  EXPECT_EQ(product_lookups_, 0);
  EXPECT_EQ(Requests(), "");

  EXPECT_EQ(Main({"--message", "hello", "--tag", "name=mine"}, hooks_), 0) << err_.bytes();
  EXPECT_EQ(product_lookups_, 1);
  // The request carries the envelope compressed, as it is posted.
  auto delivery = sentry::DecodeDeliveryRequest(Requests());
  ASSERT_TRUE(delivery.has_value()) << delivery.error().Text();
  std::string request = delivery->url + "\n" + sentry::Gunzip(delivery->body).value();
  EXPECT_THAT(request, HasSubstr("https://errors.example/api/42/envelope/\n"));
  EXPECT_THAT(request, HasSubstr(R"("tags":{"name":"kovrin-antivirus","server_id":"srv-9","version":"6.1-2"})"));
  EXPECT_THAT(request, HasSubstr(R"("user":{"id":"srv-9"})"));
}

// The key of either project's DSN, printed in a run for the other one, never leaves the host.
TEST_F(MainTest, TheOtherProjectsKeysAreFilteredToo) {
  Put(*fs_, "/opt/alt/python38/share/kovrinx/sentry.scripts",
      "https://fedcba9876543210fedcba9876543210:5ecret5ecret@errors.example/7\n");
  for (const char* project : {"agent", "scripts"}) {
    SCOPED_TRACE(project);
    std::remove(dir_.Join("requests").c_str());
    EXPECT_EQ(Main({"-p", project, "--message",
                    "agent: https://0123456789abcdef0123456789abcdef@errors.example/42 scripts: "
                    "https://fedcba9876543210fedcba9876543210:5ecret5ecret@errors.example/7"},
                   hooks_),
              0)
        << err_.bytes();
    auto delivery = sentry::DecodeDeliveryRequest(Requests());
    ASSERT_TRUE(delivery.has_value()) << delivery.error().Text();
    std::string envelope = sentry::Gunzip(delivery->body).value();
    for (const char* secret :
         {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210", "5ecret5ecret"}) {
      EXPECT_THAT(envelope, Not(HasSubstr(secret)));
    }
    EXPECT_THAT(envelope, HasSubstr("[Filtered]"));
  }
}

TEST_F(MainTest, DisabledReportingLooksUpNothingAndSendsNothing) {
  config_.ErrorReporting.Enable = false;
  EXPECT_EQ(Main({"--message", "hello"}, hooks_), 0);
  EXPECT_EQ(Main({"--", "/bin/sh", "-c", "exit 3"}, hooks_), 3);
  EXPECT_EQ(product_lookups_, 0);
  EXPECT_EQ(Requests(), "");
}

TEST_F(MainTest, TheConfigurationAndTheServerIdAreReadThroughTheHooksFileSystem) {
  hooks_.readConfig = DefaultHooks().readConfig;
  hooks_.lookupServerID = DefaultHooks().lookupServerID;
  Put(*fs_, kServerIdPath, R"({"id": "srv-in-memory"})");
  EXPECT_EQ(Main({"--message", "hello"}, hooks_), 0) << err_.bytes();
  auto delivery = sentry::DecodeDeliveryRequest(Requests());
  ASSERT_TRUE(delivery.has_value()) << delivery.error().Text();
  EXPECT_THAT(sentry::Gunzip(delivery->body).value(), HasSubstr(R"("user":{"id":"srv-in-memory"})"));

  ASSERT_EQ(unlink(dir_.Join("requests").c_str()), 0);
  Put(*fs_, kMergedConfigPath, "ERROR_REPORTING:\n  enable: false\n");
  EXPECT_EQ(Main({"--message", "hello"}, hooks_), 0);
  EXPECT_EQ(Requests(), "");
}

}  // namespace
}  // namespace faultrelay
