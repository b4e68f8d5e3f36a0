#include "faultrelay/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/mem_filesystem.h"
#include "sentry/delivery_program.h"
#include "sentry/gzip.h"
#include "testing/temp_dir.h"

namespace faultrelay {
namespace {

using ::testing::HasSubstr;

void Put(base::FileSystem& fs, const std::string& path, const std::string& content) {
  ASSERT_TRUE(fs.MkdirAll(path.substr(0, path.rfind('/')), 0755).ok());
  auto file = fs.OpenFile(path, base::kWriteOnly | base::kCreate | base::kTruncate, 0644);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(base::WriteAll(**file, content).ok());
  ASSERT_TRUE((*file)->Close().ok());
}

TEST(ProjectDsnTest, OnlyTheTwoProjectsInExactCase) {
  EXPECT_EQ(projectDSN("agent").overridePath, "/opt/alt/python38/share/kovrinx/sentry");
  EXPECT_EQ(projectDSN("scripts").overridePath, "/opt/alt/python38/share/kovrinx/sentry.scripts");
  EXPECT_TRUE(projectDSN("scripts").found);
  EXPECT_FALSE(projectDSN("Agent").found);
  EXPECT_FALSE(projectDSN("").found);
}

TEST(ResolveDsnTest, BuildTimeThenOverrideFileThenDefault) {
  constexpr char kOverride[] = "/opt/o/sentry";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string build;
    std::string want;
  };
  const std::string far(65536, ' ');
  for (const Case& c : {
           Case{"no override file", std::nullopt, "", "default"},
           Case{"blank lines around the DSN", "\n\n  https://k@h/1\t\r\n\n", "", "https://k@h/1"},
           Case{"only white space", " \n\t\n", "", "default"},
           Case{"a DSN past the first 64 KiB", far + "https://k@h/1", "", "default"},
           Case{"build-time DSN first, trimmed", "https://k@h/1", " https://b@h/2 \n", "https://b@h/2"},
           Case{"build-time DSN of white space", "https://k@h/1", " \t", ""},
       }) {
    auto fs = base::NewMemFileSystem();
    if (c.file) Put(*fs, kOverride, *c.file);
    EXPECT_EQ(resolveDSN("default", kOverride, c.build, *fs), c.want) << c.name;
  }
}

TEST(LookupServerIdTest, PrimaryThenFallbackElseUnknown) {
  constexpr char kPrimary[] = "/etc/id.json", kFallback[] = "/var/id.json";
  struct Case {
    const char* name;
    std::optional<std::string> primary, fallback;
    std::string want;
  };
  for (const Case& c : {
           Case{"primary", R"({"id": "srv-1", "other": 2})", R"({"id": "srv-2"})", "srv-1"},
           Case{"fallback when there is no primary", std::nullopt, R"({"id": "srv-2"})", "srv-2"},
           Case{"invalid primary, fallback not tried", "{broken", R"({"id": "srv-2"})", "UNKNOWN"},
           Case{"id of the wrong kind", R"({"id": 7})", std::nullopt, "UNKNOWN"},
           Case{"not an object", R"(["srv-1"])", std::nullopt, "UNKNOWN"},
           Case{"no id member", R"({"name": "x"})", std::nullopt, ""},
           Case{"neither file", std::nullopt, std::nullopt, "UNKNOWN"},
       }) {
    auto fs = base::NewMemFileSystem();
    if (c.primary) Put(*fs, kPrimary, *c.primary);
    if (c.fallback) Put(*fs, kFallback, *c.fallback);
    EXPECT_EQ(lookupServerID(*fs, kPrimary, kFallback), c.want) << c.name;
  }
}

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
