#include "faultrelay/project_dsn.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/fs/mem_filesystem.h"
#include "faultrelay/testing/put_file.h"
#include "sentry/dsn.h"

namespace faultrelay {
namespace {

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

TEST(KnownDsnKeysTest, EveryKeyOfBothProjectsInUseOrNot) {
  // The DSNs fixed at build time, whatever this build's are, then the override files'.
  auto builtIn = [](const std::string& dsn) {
    auto parsed = sentry::ParseDsn(dsn);
    return parsed ? std::vector<std::string>{parsed->public_key} : std::vector<std::string>{};
  };
  auto fs = base::NewMemFileSystem();
  Put(*fs, projectDSN("agent").overridePath, "\nhttps://agentkey:agentsecret@errors.example/5\n");
  // Not valid (no project), yet its key is a key.
  Put(*fs, projectDSN("scripts").overridePath, "https://scriptskey@errors.example/");
  std::vector<std::string> want;
  for (const char* project : {"agent", "scripts"}) {
    ProjectDsn row = projectDSN(project);
    for (const std::string& key : builtIn(row.defaultDSN)) want.push_back(key);
    if (row.overridePath.ends_with("sentry")) want.insert(want.end(), {"agentkey", "agentsecret"});
    if (row.overridePath.ends_with("sentry.scripts")) want.push_back("scriptskey");
    for (const std::string& key : builtIn(row.buildDSN)) want.push_back(key);
  }
  EXPECT_EQ(knownDsnKeys(*fs), want);
}

}  // namespace
}  // namespace faultrelay
