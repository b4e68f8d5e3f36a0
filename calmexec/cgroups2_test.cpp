/*
 * Tests UnifiedCgroups against UnifiedHierarchyFake, which records each write as "path: value".
 * lsblk output, the mount check and logging are replaced by hooks. The cases cover the probe,
 * later runs with the same key, a probe without a key, carrying over the caller's limits, refused
 * writes, lsblk failure and input rejected before any write.
 */
#include "calmexec/cgroups2.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "calmexec/testing/fixtures.h"

namespace calmexec {
namespace {

using ::testing::MatchesRegex;

// The backend against the unified hierarchy in memory.
class UnifiedCgroupsTest : public ::testing::Test {
 protected:
  // Replaces the process-wide hooks so the backend reaches only the fake, lsblk_ and log_.
  UnifiedCgroupsTest() {
    fileSystem = &fs_;
    unifiedHierarchyMounted = [] { return true; };
    lsblkOutput = [this] { return lsblk_; };
    syslogSocketPaths = {};
    // Log lines go to log_; the tests expect it empty whenever nothing was refused.
    logToSyslog("calmexec", log_);
  }

  OperationsOverride saved_;
  UnifiedHierarchyFake fs_;
  // Only the whole disks count, 8:0 and 259:0, so each run writes two io.max lines. The partition
  // sda1 adds none.
  std::expected<std::string, base::Error> lsblk_ = "sda 8:0 disk \nsda1 8:1 part /\nnvme0n1 259:0 disk /data\n";
  base::StringWriter log_;
  // The key cgroup for "on.slice/demand.slice"; run_ below it is named after this process's pid.
  const std::string dir_ = std::string(UnifiedHierarchyFake::kRoot) + "/Kovrin.slice/Scan.slice/on-demand.slice/";
  const std::string pid_ = std::to_string(::getpid());
  const std::string run_ = dir_ + "run-" + pid_ + "/";
};

TEST_F(UnifiedCgroupsTest, ProbeJoinsTheCgroupAndLimitWritesTheLevels) {
  UnifiedCgroups cgroups("on.slice/demand.slice");
  ASSERT_TRUE(cgroups.Supported());
  // Entering cgroup.procs is the probe's last write, so Limit must not do it again.
  EXPECT_EQ(fs_.writes().back(), run_ + "cgroup.procs: " + pid_) << "entered by the probe";
  size_t before = fs_.writes().size();

  LimitResult r = cgroups.Limit(1, 1, {"true", "x"});
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  ASSERT_TRUE(r.command.has_value());
  EXPECT_EQ(r.command->Args, (std::vector<std::string>{"true", "x"}));
  // Level 1 gives a quota of 20000 in a period of 100000, a fifth of one CPU. It also gives
  // 1048576 bytes/s and 1024 IOPS in each direction on both disks.
  EXPECT_EQ(fs_.WritesSince(before), (std::vector<std::string>{
                                         dir_ + "cpu.max: 20000 100000",
                                         dir_ + "io.max: 8:0 rbps=1048576 wbps=1048576 riops=1024 wiops=1024",
                                         dir_ + "io.max: 259:0 rbps=1048576 wbps=1048576 riops=1024 wiops=1024",
                                     }));

  // A second run with the key finds the cgroup ready, joins it and writes its own levels.
  before = fs_.writes().size();
  // A new object has no run_, so it joins again, while the cgroups already present need no setup
  // writes.
  UnifiedCgroups again("on.slice/demand.slice");
  ASSERT_TRUE(again.Supported());
  // CPU level 7 gives the full period, 100000 of 100000. IO level 6 gives 12582912 bytes/s and
  // 6144 IOPS.
  r = again.Limit(7, 6, {"true"});
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(fs_.WritesSince(before), (std::vector<std::string>{
                                         run_ + "cgroup.procs: " + pid_,
                                         dir_ + "cpu.max: 100000 100000",
                                         dir_ + "io.max: 8:0 rbps=12582912 wbps=12582912 riops=6144 wiops=6144",
                                         dir_ + "io.max: 259:0 rbps=12582912 wbps=12582912 riops=6144 wiops=6144",
                                     }));
  EXPECT_EQ(log_.bytes(), "");
}

TEST_F(UnifiedCgroupsTest, LimitWithoutTheProbeJoinsFirst) {
  // Without a probe, applyLimits joins first, so cgroup.procs comes before the limits. CPU level 3
  // gives a quota of 48000.
  LimitResult r = UnifiedCgroups("on.slice/demand.slice").Limit(3, 3, {"true"});
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  // The last four writes are the join and the three limits.
  EXPECT_EQ(fs_.WritesSince(fs_.writes().size() - 4),
            (std::vector<std::string>{run_ + "cgroup.procs: " + pid_, dir_ + "cpu.max: 48000 100000",
                                      dir_ + "io.max: 8:0 rbps=5242880 wbps=5242880 riops=3072 wiops=3072",
                                      dir_ + "io.max: 259:0 rbps=5242880 wbps=5242880 riops=3072 wiops=3072"}));
}

// Before any run and after one, whose cgroup below the slice keeps the slice from holding
// processes itself.
TEST_F(UnifiedCgroupsTest, ProbeWithoutAKeyReadiesTheSliceAndJoinsNothing) {
  const std::string slice = std::string(UnifiedHierarchyFake::kRoot) + "/Kovrin.slice/Scan.slice";
  ASSERT_TRUE(UnifiedCgroups("").Supported());
  // An empty key enables only cpu and io for the cgroups below the slice.
  EXPECT_EQ(fs_.writes().back(), slice + "/cgroup.subtree_control: +cpu +io");
  ASSERT_TRUE(UnifiedCgroups("on.slice/demand.slice").Supported());
  size_t before = fs_.writes().size();
  EXPECT_TRUE(UnifiedCgroups("").Supported());
  // The slice is already set up, so the second empty-key probe writes nothing.
  EXPECT_TRUE(fs_.WritesSince(before).empty()) << "a ready slice is only read";
  // No step ever places a process in the slice itself.
  for (const std::string& write : fs_.writes()) {
    EXPECT_THAT(write, ::testing::Not(::testing::HasSubstr("Scan.slice/cgroup.procs")));
  }
}

// The command must stay within the memory and process limits that held its caller.
TEST_F(UnifiedCgroupsTest, TheRunsCgroupKeepsTheCallersLimits) {
  // The "0::" line puts the caller in /system.slice/scan.service, whose memory.max the runner must
  // keep.
  WriteFile(fs_.memory(), "/proc/self/cgroup", "0::/system.slice/scan.service\n");
  WriteFile(fs_.memory(), std::string(UnifiedHierarchyFake::kRoot) + "/system.slice/scan.service/memory.max",
            "41943040\n");
  ASSERT_TRUE(UnifiedCgroups("on.slice/demand.slice").Supported()) << log_.bytes();
  // memory.max is written before the pid enters, so the process is never outside that limit.
  EXPECT_EQ(fs_.WritesSince(fs_.writes().size() - 3), (std::vector<std::string>{
                                                          dir_ + "cgroup.subtree_control: +cpu +io +memory",
                                                          run_ + "memory.max: 41943040",
                                                          run_ + "cgroup.procs: " + pid_,
                                                      }));
}

TEST_F(UnifiedCgroupsTest, NotSupportedJoinsNothingAndSaysWhy) {
  const std::string root = UnifiedHierarchyFake::kRoot;
  struct Case {
    std::string name;
    std::function<void(UnifiedHierarchyFake&)> setUp;
    std::string logged;  // after the time stamp
  };
  // In each case the probe fails before any cgroup.procs write. For the version-1 layout the mount
  // check fails first and nothing is logged.
  const Case cases[] = {
      {"the version-1 layout", [](auto&) { unifiedHierarchyMounted = [] { return false; }; }, ""},
      {"enabling refused", [&](auto& fs) { fs.Refuse(root + "/Kovrin.slice/cgroup.subtree_control", EBUSY); },
       "unified cgroup hierarchy not used: could not create cgroup: write " + root +
           "/Kovrin.slice/cgroup.subtree_control: device or resource busy"},
      {"entering refused", [&](auto& fs) { fs.Refuse(run_ + "cgroup.procs", EACCES); },
       "unified cgroup hierarchy not used: could not add self to the cgroup: write " + run_ +
           "cgroup.procs: permission denied"},
      {"the caller's cgroup unknown", [](auto& fs) { ASSERT_TRUE(fs.memory().Remove("/proc/self/cgroup").ok()); },
       "unified cgroup hierarchy not used: could not read the caller's limits: open /proc/self/cgroup: no such file "
       "or directory"},
  };
  // A fresh fake per case, so earlier writes and refusals do not carry over.
  for (const Case& c : cases) {
    UnifiedHierarchyFake fs;
    fileSystem = &fs;
    unifiedHierarchyMounted = [] { return true; };
    c.setUp(fs);
    base::StringWriter log;
    logToSyslog("calmexec", log);
    UnifiedCgroups cgroups("on.slice/demand.slice");
    EXPECT_FALSE(cgroups.Supported()) << c.name;
    for (const std::string& write : fs.writes()) {
      EXPECT_THAT(write, ::testing::Not(::testing::HasSubstr("cgroup.procs: "))) << c.name;
    }
    if (c.logged.empty()) {
      EXPECT_EQ(log.bytes(), "") << c.name;
    } else {
      EXPECT_THAT(log.bytes(), ::testing::EndsWith(" " + c.logged + "\n")) << c.name;
    }
  }
}

// A refused CPU limit (version 2 takes a child's cpu.max above its parent's, but a write may
// still be refused) costs none of the I/O limits; each refusal is logged, the error says so.
TEST_F(UnifiedCgroupsTest, RefusedWritesAreLoggedAndTheOthersMade) {
  // Three limits in all: cpu.max and one io.max per disk. Only cpu.max is refused.
  fs_.Refuse(dir_ + "cpu.max", EINVAL);
  LimitResult r = UnifiedCgroups("on.slice/demand.slice").Limit(2, 2, {"true"});
  EXPECT_EQ(r.err.Text(), "could not update limits for cgroup: 1 of 3 limits refused");
  EXPECT_TRUE(r.command.has_value());
  // The io.max writes still follow the refused cpu.max.
  EXPECT_EQ(fs_.writes().back(), dir_ + "io.max: 259:0 rbps=2097152 wbps=2097152 riops=2048 wiops=2048");
  EXPECT_THAT(log_.bytes(),
              MatchesRegex("[0-9/]+ [0-9:]+ limit refused: write " + dir_ + "cpu.max: invalid argument\n"));
}

TEST_F(UnifiedCgroupsTest, LsblkFailureStillWritesTheCpuLimit) {
  lsblk_ = std::unexpected(base::Error::New("exec: \"lsblk\": executable file not found in $PATH"));
  LimitResult r = UnifiedCgroups("on.slice/demand.slice").Limit(1, 1, {"true"});
  EXPECT_EQ(r.err.Text(), "could not get block devices: exec: \"lsblk\": executable file not found in $PATH");
  // cpu.max is the last write, since no io.max can be written without devices.
  EXPECT_EQ(fs_.writes().back(), dir_ + "cpu.max: 20000 100000");
}

TEST_F(UnifiedCgroupsTest, RefusalsBeforeAnyChange) {
  // Levels 0 and 8 fall outside the defined range, so they fail before any write.
  const std::pair<std::pair<uint8_t, uint8_t>, std::string> cases[] = {
      {{0, 1}, "CPU intensity level 0 is not defined for cgroups2"},
      {{1, 8}, "IO intensity level 8 is not defined for cgroups2"},
  };
  for (const auto& [levels, message] : cases) {
    LimitResult r = UnifiedCgroups("a.slice").Limit(levels.first, levels.second, {"true"});
    EXPECT_EQ(r.err.Text(), message);
    EXPECT_TRUE(r.command.has_value());
  }
  EXPECT_EQ(UnifiedCgroups("").Limit(1, 1, {"true"}).err.Text(), "subslice key is empty");
  LimitResult none = UnifiedCgroups("a.slice").Limit(1, 1, {});
  EXPECT_EQ(none.err.Text(), "no command given");
  EXPECT_FALSE(none.command.has_value());
  // No case above writes anything, including the empty key and the empty command.
  EXPECT_TRUE(fs_.writes().empty());
}

}  // namespace
}  // namespace calmexec
