/*
 * Tests the unified-hierarchy cgroup code against UnifiedHierarchyFake, an in-memory
 * /sys/fs/cgroup that records each write in order, derives a cgroup's cgroup.controllers from its
 * parent's cgroup.subtree_control and can refuse writes to chosen files. Most tests judge Prepare,
 * JoinRun and Update by the exact list of recorded writes; the failure cases compare the error
 * text and check that nothing was written or made. Only IsUnifiedHierarchy runs against the host's
 * real mounts.
 */
#include "calmexec/unified_cgroup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "calmexec/testing/fixtures.h"

namespace calmexec {
namespace {

// Against the host's own mounts, with its mount table as the judge.
TEST(IsUnifiedHierarchyTest, TellsTheUnifiedHierarchyByItsType) {
  EXPECT_FALSE(IsUnifiedHierarchy("/proc"));
  EXPECT_FALSE(IsUnifiedHierarchy("/no/such/dir"));
  auto mounts = base::OsFileSystem().ReadFile("/proc/self/mounts");
  ASSERT_TRUE(mounts.has_value());
  std::istringstream lines(*mounts);
  std::string device, dir, type, rest;
  // Each mounts line is device, mount point, type, then options; the rest of the line is read off
  // so the next loop starts on a new line.
  while (lines >> device >> dir >> type && std::getline(lines, rest)) {
    // Octal escapes in a path would need undoing first; such mount points are skipped.
    if (type == "cgroup2" && dir.find('\\') == std::string::npos) {
      EXPECT_TRUE(IsUnifiedHierarchy(dir.c_str())) << dir;
      // The first cgroup2 mount found is enough to check.
      return;
    }
  }
  GTEST_SKIP() << "this host mounts no unified hierarchy";
}

class UnifiedCgroupTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::expected<UnifiedCgroup, base::Error> Prepare(
      const std::string& path = "/Kovrin.slice/Scan.slice/a-b.slice",
      const std::vector<std::string_view>& controllers = {"cpu", "io"}) {
    return UnifiedCgroup::Prepare(fs_, kRoot, path, controllers);
  }

  // By default the root offers "cpuset cpu io memory pids" and enables only "memory pids", so a
  // request for cpu and io must write at the root too.
  UnifiedHierarchyFake fs_;
  const std::string kRoot = UnifiedHierarchyFake::kRoot;
  const std::string kScan = kRoot + "/Kovrin.slice/Scan.slice";
};

TEST_F(UnifiedCgroupTest, EnablesTheControllersDownToTheCgroupAndInIt) {
  // The cgroup's directory does not exist yet, so its subtree_control cannot be read and Prepare
  // makes the path: each of root, Kovrin.slice and Scan.slice is enabled before its child is made,
  // and the new cgroup last, giving the four writes.
  auto cgroup = Prepare();
  ASSERT_TRUE(cgroup.has_value()) << cgroup.error().Text();
  EXPECT_EQ(cgroup->dir(), kScan + "/a-b.slice");
  EXPECT_EQ(fs_.writes(), (std::vector<std::string>{
                              kRoot + "/cgroup.subtree_control: +cpu +io",
                              kRoot + "/Kovrin.slice/cgroup.subtree_control: +cpu +io",
                              kScan + "/cgroup.subtree_control: +cpu +io",
                              kScan + "/a-b.slice/cgroup.subtree_control: +cpu +io",
                          }));

  // Set up once, the hierarchy is only read; a caller held by memory limits needs one more.
  size_t before = fs_.writes().size();
  // The cgroup's subtree_control now reads back "cpu io", so Prepare returns before reading
  // anything above it.
  ASSERT_TRUE(Prepare().has_value());
  EXPECT_EQ(fs_.writes().size(), before);
  // memory is missing at each level, because each earlier write replaced the file's text with
  // "+cpu +io", so all four levels are rewritten; the cgroup's own file comes last.
  ASSERT_TRUE(Prepare(kScan.substr(kRoot.size()) + "/a-b.slice", {"cpu", "io", "memory"}).has_value());
  EXPECT_EQ(fs_.WritesSince(before).back(), kScan + "/a-b.slice/cgroup.subtree_control: +cpu +io +memory");
}

TEST_F(UnifiedCgroupTest, EachRunJoinsACgroupOfItsOwnKeepingTheCallersLimits) {
  auto key = Prepare("/Kovrin.slice/Scan.slice/a.slice", {"cpu", "io", "memory", "pids"});
  ASSERT_TRUE(key.has_value()) << key.error().Text();
  const std::string dir = kScan + "/a.slice";
  // Earlier runs: one whose process is gone, one still running (the test's parent), one of an
  // earlier process with this one's id.
  const std::string ended = dir + "/run-999999999", running = dir + "/run-" + std::to_string(::getppid());
  for (const std::string& run : {ended, running}) ASSERT_TRUE(fs_.memory().MkdirAll(run, 0755).ok());
  size_t before = fs_.writes().size();

  // memory.high is absent, so it is not written: two limit writes, then the move into
  // cgroup.procs.
  auto run = key->JoinRun(4242, CallerLimits{41943040, std::nullopt, 64});
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  EXPECT_EQ(run->dir(), dir + "/run-4242");
  EXPECT_EQ(fs_.WritesSince(before), (std::vector<std::string>{
                                         dir + "/run-4242/memory.max: 41943040",
                                         dir + "/run-4242/pids.max: 64",
                                         dir + "/run-4242/cgroup.procs: 4242",
                                     }));
  EXPECT_FALSE(fs_.Stat(ended).has_value()) << "an ended run's cgroup is removed";
  EXPECT_TRUE(fs_.Stat(running).has_value()) << "a running one's is kept";
}

TEST_F(UnifiedCgroupTest, UpdateWritesEachLimitOnItsOwn) {
  auto cgroup = Prepare("/Kovrin.slice/Scan.slice/a.slice");
  ASSERT_TRUE(cgroup.has_value()) << cgroup.error().Text();
  size_t before = fs_.writes().size();
  const std::string dir = kScan + "/a.slice";
  // A refused write is not recorded, as RefusingFile fails it before the recording layer sees it.
  fs_.Refuse(dir + "/cpu.max", EINVAL);
  // 20000 of every 100000 microseconds is a fifth of one CPU; 1048576 bytes per second goes to
  // both rbps and wbps.
  UnifiedLimits limits{20000, 100000, {{8, 0, 1048576, 1024}, {259, 0, 1048576, 1024}}};
  std::vector<base::Error> refused = cgroup->Update(limits);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Text(), "write " + dir + "/cpu.max: invalid argument");
  EXPECT_EQ(UnifiedCgroup::Writes(limits), 3u);
  EXPECT_EQ(fs_.WritesSince(before), (std::vector<std::string>{
                                         dir + "/io.max: 8:0 rbps=1048576 wbps=1048576 riops=1024 wiops=1024",
                                         dir + "/io.max: 259:0 rbps=1048576 wbps=1048576 riops=1024 wiops=1024",
                                     }));
}

TEST_F(UnifiedCgroupTest, WhatKeepsTheCgroupFromBeingReady) {
  struct Case {
    std::string name;
    std::function<void(UnifiedHierarchyFake&)> setUp;
    std::string error;
  };
  const std::string root = UnifiedHierarchyFake::kRoot;
  const std::string scan = root + "/Kovrin.slice/Scan.slice";
  // Each case fails at a different level: the root, a parent that already exists, and the key's
  // own cgroup, which is refused only at the final write after its directories are made.
  const Case cases[] = {
      {"the root enables nothing and may not", [&](auto& fs) { fs.Refuse(root + "/cgroup.subtree_control", EACCES); },
       "write " + root + "/cgroup.subtree_control: permission denied"},
      {"a process in a parent",
       [&](auto& fs) {
         fs.MakeCgroup(root + "/Kovrin.slice");
         fs.Refuse(root + "/Kovrin.slice/cgroup.subtree_control", EBUSY);
       },
       "write " + root + "/Kovrin.slice/cgroup.subtree_control: device or resource busy"},
      {"a process in the key's cgroup, left by an earlier version",
       [&](auto& fs) { fs.Refuse(scan + "/a.slice/cgroup.subtree_control", EBUSY); },
       "write " + scan + "/a.slice/cgroup.subtree_control: device or resource busy"},
  };
  for (const Case& c : cases) {
    // A fresh fake per case, so one case's refusal cannot reach the next.
    UnifiedHierarchyFake fs;
    c.setUp(fs);
    auto cgroup = UnifiedCgroup::Prepare(fs, root, "/Kovrin.slice/Scan.slice/a.slice", {"cpu", "io"});
    ASSERT_FALSE(cgroup.has_value()) << c.name;
    EXPECT_EQ(cgroup.error().Text(), c.error) << c.name;
  }
}

TEST_F(UnifiedCgroupTest, RootWithoutTheControllers) {
  // The root offers no memory, so Prepare stops at the first check, before any directory or write.
  UnifiedHierarchyFake fs("cpuset cpu io pids");
  auto cgroup = UnifiedCgroup::Prepare(fs, UnifiedHierarchyFake::kRoot, "/Kovrin.slice/Scan.slice/a.slice",
                                       {"cpu", "io", "memory"});
  ASSERT_FALSE(cgroup.has_value());
  EXPECT_EQ(cgroup.error().Text(),
            "the cgroup hierarchy at /sys/fs/cgroup offers \"cpuset cpu io pids\", not all of \"cpu io memory\"");
  EXPECT_TRUE(fs.writes().empty());
  EXPECT_FALSE(fs.Stat(kRoot + "/Kovrin.slice").has_value()) << "nothing made";
}

TEST_F(UnifiedCgroupTest, PathMustStayBelowTheRoot) {
  // The path check comes first, so nothing is written.
  auto cgroup = Prepare("/Kovrin.slice/../../etc");
  ASSERT_FALSE(cgroup.has_value());
  EXPECT_EQ(cgroup.error().Text(), "invalid cgroup path \"/Kovrin.slice/../../etc\": not a clean absolute path");
  EXPECT_TRUE(fs_.writes().empty());
}

// The lowest of each limit from the caller's cgroup up, "max" and missing files limiting
// nothing; the version-1 lines of /proc/self/cgroup are passed over.
TEST_F(UnifiedCgroupTest, CallerLimitsAreTheLowestFromItsCgroupUp) {
  // The path climbs from scan.service to system.slice and stops before the root: memory.max is
  // min(41943040, 104857600) = 41943040, memory.high "max" does not parse so stays unset, and
  // pids.max is 64 because system.slice says "max".
  WriteFile(fs_.memory(), "/proc/self/cgroup", "1:name=systemd:/old\n0::/system.slice/scan.service\n");
  WriteFile(fs_.memory(), kRoot + "/system.slice/memory.max", "104857600\n");
  WriteFile(fs_.memory(), kRoot + "/system.slice/pids.max", "max\n");
  WriteFile(fs_.memory(), kRoot + "/system.slice/scan.service/memory.max", "41943040\n");
  WriteFile(fs_.memory(), kRoot + "/system.slice/scan.service/memory.high", "max\n");
  WriteFile(fs_.memory(), kRoot + "/system.slice/scan.service/pids.max", "64\n");
  auto limits = ReadCallerLimits(fs_, kRoot);
  ASSERT_TRUE(limits.has_value()) << limits.error().Text();
  EXPECT_EQ(limits->memoryMax, 41943040);
  EXPECT_EQ(limits->memoryHigh, std::nullopt);
  EXPECT_EQ(limits->pidsMax, 64);
  // memory comes in for memoryMax alone, and pids for pidsMax.
  EXPECT_EQ(ControllersFor(*limits), (std::vector<std::string_view>{"cpu", "io", "memory", "pids"}));
  EXPECT_EQ(ControllersFor(CallerLimits{}), (std::vector<std::string_view>{"cpu", "io"}));

  // Without a "0::/" line there is no unified path to start from.
  WriteFile(fs_.memory(), "/proc/self/cgroup", "1:name=systemd:/old\n");
  EXPECT_FALSE(ReadCallerLimits(fs_, kRoot).has_value()) << "no unified cgroup named";
}

}  // namespace
}  // namespace calmexec
