/*
 * Tests the cgroup v1 backend Cgroups and its helpers. Support is decided from /proc/filesystems
 * and a replaced mount check. keyCgroupPath and parseBlockDevices are checked on their own. Limit,
 * DryRun and ShowLimits run against a RecordingFileSystem, with the cpu and blkio hierarchies at
 * /cg/cpu and /cg/blkio.
 */
#include "calmexec/cgroups.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "base/fs/faulty_filesystem.h"
#include "calmexec/testing/fixtures.h"
#include "calmexec/unified_cgroup.h"

namespace calmexec {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Support needs a cgroup entry in /proc/filesystems and version-1 mounts of both blkio and cpu.
TEST(CgroupsSupportedTest, NeedsCgroupV1WithBlkioAndCpu) {
  OperationsOverride saved;
  struct Case {
    std::string filesystems;
    std::vector<std::string> mounts;  // the version-1 mounts below /sys/fs/cgroup
    bool supported;
  };
  // The second case shows that blank lines, whitespace-only lines and a missing final newline do
  // not prevent support. An empty string means the file is not written at all.
  const Case cases[] = {
      {"nodev\tsysfs\nnodev\tcgroup\nnodev\tcgroup2\n", {"blkio", "cpu"}, true},
      {"\n  \nnodev\tcgroup", {"blkio", "cpu"}, true},
      {"nodev\tcgroup2\n", {"blkio", "cpu"}, false},
      // The unified hierarchy, with or without cgroups named cpu and blkio in it.
      {"nodev\tcgroup\n", {}, false},
      {"nodev\tcgroup\n", {"cpu"}, false},
      {"", {"blkio", "cpu"}, false},
  };
  for (const Case& c : cases) {
    auto fs = base::NewMemFileSystem();
    if (!c.filesystems.empty()) WriteFile(*fs, "/proc/filesystems", c.filesystems);
    // Directories of those names, mounted or not, as the unified hierarchy's cgroups would be.
    for (const char* dir : {"blkio", "cpu"}) ASSERT_TRUE(fs->MkdirAll(std::string("/sys/fs/cgroup/") + dir, 0755).ok());
    fileSystem = fs.get();
    // c is captured by reference and is valid for the whole iteration. Only the listed directories
    // count as mounted.
    cgroupV1Mounted = [&](const std::string& path) {
      for (const std::string& mount : c.mounts) {
        if (path == "/sys/fs/cgroup/" + mount) return true;
      }
      return false;
    };
    EXPECT_EQ(Cgroups("a.slice").Supported(), c.supported) << c.filesystems;
  }
  // Without /proc/filesystems support is refused outright, not answered from the directories.
  auto none = base::NewMemFileSystem();
  fileSystem = none.get();
  EXPECT_FALSE(Cgroups("a.slice").Supported()) << "no /proc/filesystems";
}

TEST(CgroupsSupportedTest, ThisHost) {
  if (!IsVersion1Hierarchy("/sys/fs/cgroup/blkio")) GTEST_SKIP() << "no cgroup v1 blkio here";
  // Supported does not need a key: an empty one is enough on a version-1 host.
  EXPECT_TRUE(Cgroups("").Supported());
}

TEST(KeyCgroupPathTest, KeysLiveSideBySide) {
  // Elements ending in ".slice" are joined by hyphens into one cgroup. "x.slice/.slice" gives
  // "x-.slice", and an element without the suffix stays its own directory.
  const std::pair<const char*, const char*> cases[] = {
      {"background.slice", "/Kovrin.slice/Scan.slice/background.slice"},
      {"on.slice/demand.slice", "/Kovrin.slice/Scan.slice/on-demand.slice"},
      {"a.slice/b.slice/c.slice", "/Kovrin.slice/Scan.slice/a-b-c.slice"},
      {"x.slice/.slice", "/Kovrin.slice/Scan.slice/x-.slice"},
      {"a/b.slice", "/Kovrin.slice/Scan.slice/a/b.slice"},  // the key a/b
  };
  for (auto [key, path] : cases) EXPECT_EQ(keyCgroupPath(key), path) << key;
}

TEST(BlockDevicesTest, OnlyWholeDevicesThatAreNotSwap) {
  // Partitions, lvm, rom and loop lines are dropped. Whole disks marked [SWAP] and lines without a
  // readable major:minor are dropped too. Tree prefixes are ignored, and a repeated disk is kept
  // twice.
  auto devices = parseBlockDevices(
      "sda      8:0    disk \n"
      "\u251c\u2500sda1   8:1    part /boot\n"
      "\u2514\u2500sda2   8:2    part \n"
      "  \u2514\u2500vg-root 254:1 lvm  /\n"
      "sr0     11:0    rom  \n"
      "loop0    7:0    loop /snap/core\n"
      "zram0  253:0    disk [SWAP]\n"
      "nvme0n1 259:0   disk /data\n"
      "|-nvme0n1p1 259:1 part /data/a\n"
      "`-nvme0n1p2 259:2 part\n"
      "|\n"
      "vdb\n"
      "md0  x:y  raid1\n"
      "sdb  8:16x disk\n"
      "sda  8:0    disk \n");
  ASSERT_TRUE(devices.has_value()) << devices.error().Text();
  EXPECT_THAT(*devices, ElementsAre(deviceID{8, 0}, deviceID{259, 0}, deviceID{8, 16}, deviceID{8, 0}));
}

TEST(BlockDevicesTest, OverlongLineIsAnError) {
  // A line of 70000 bytes fails the whole parse, even though the first line is valid.
  auto devices = parseBlockDevices("sda 8:0 disk\n" + std::string(70000, 'x') + "\n");
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Text(), "read lsblk output: line too long");
}

// The backend against a hierarchy in memory that records every write.
class CgroupsLimitTest : public ::testing::Test {
 protected:
  CgroupsLimitTest() {
    fileSystem = &fs_;
    // Two separate roots, so each run joins and writes both the cpu and the blkio cgroups.
    cgroupHierarchy = [] { return CgroupHierarchy{"/cg/cpu", "/cg/blkio"}; };
    lsblkOutput = [this] { return lsblk_; };
    syslogSocketPaths = {};
    logToSyslog("calmexec", log_);
  }

  OperationsOverride saved_;
  RecordingFileSystem fs_;
  // One disk, 8:0, so each blkio file gets one line.
  std::expected<std::string, base::Error> lsblk_ = "sda 8:0 disk \nsda1 8:1 part /\n";
  base::StringWriter log_;
  const std::string cpu_ = "/cg/cpu/Kovrin.slice/Scan.slice/on-demand.slice/";
  const std::string blkio_ = "/cg/blkio/Kovrin.slice/Scan.slice/on-demand.slice/";
  const std::string pid_ = std::to_string(::getpid());
};

TEST_F(CgroupsLimitTest, JoinsThenWritesTheLimitsOfTheLevels) {
  Cgroups cgroups("on.slice/demand.slice");
  LimitResult r = cgroups.Limit(1, 1, {"true", "x"});
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  ASSERT_TRUE(r.command.has_value());
  EXPECT_EQ(r.command->Args, (std::vector<std::string>{"true", "x"}));
  // Both cgroups are joined first. Then the period is written before the quota, then the four
  // throttle files for each device.
  EXPECT_EQ(fs_.writes(), (std::vector<std::string>{
                              cpu_ + "cgroup.procs: " + pid_,
                              blkio_ + "cgroup.procs: " + pid_,
                              cpu_ + "cpu.cfs_period_us: 100000",
                              cpu_ + "cpu.cfs_quota_us: 20000",
                              blkio_ + "blkio.throttle.read_bps_device: 8:0 1048576",
                              blkio_ + "blkio.throttle.read_iops_device: 8:0 1024",
                              blkio_ + "blkio.throttle.write_bps_device: 8:0 1048576",
                              blkio_ + "blkio.throttle.write_iops_device: 8:0 1024",
                          }));
  // Only the run that creates the cgroup logs.
  EXPECT_THAT(log_.bytes(), MatchesRegex("[0-9/]+ [0-9:]+ cgroup not found, creating new\n"));

  // A second run finds the cgroup and writes its own levels over the first one's.
  size_t before = fs_.writes().size();
  // Cleared so that the empty log below shows the second run found the cgroup.
  log_.clear();
  r = cgroups.Limit(7, 6, {"true"});
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(fs_.WritesSince(before), (std::vector<std::string>{
                                         cpu_ + "cgroup.procs: " + pid_,
                                         blkio_ + "cgroup.procs: " + pid_,
                                         cpu_ + "cpu.cfs_period_us: 100000",
                                         cpu_ + "cpu.cfs_quota_us: 100000",
                                         blkio_ + "blkio.throttle.read_bps_device: 8:0 12582912",
                                         blkio_ + "blkio.throttle.read_iops_device: 8:0 6144",
                                         blkio_ + "blkio.throttle.write_bps_device: 8:0 12582912",
                                         blkio_ + "blkio.throttle.write_iops_device: 8:0 6144",
                                     }));
  EXPECT_EQ(log_.bytes(), "");
}

TEST_F(CgroupsLimitTest, WithoutDevicesOnlyTheCpuLimit) {
  lsblk_ = "loop0 7:0 loop\n";
  LimitResult r = Cgroups("on.slice/demand.slice").Limit(3, 3, {"true"});
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  // A loop device is no disk, so there are no blkio writes and no error. WritesSince(2) skips the
  // two cgroup.procs writes.
  EXPECT_EQ(fs_.WritesSince(2),
            (std::vector<std::string>{cpu_ + "cpu.cfs_period_us: 100000", cpu_ + "cpu.cfs_quota_us: 48000"}));
}

TEST_F(CgroupsLimitTest, LsblkFailureLeavesTheRunnerInTheCgroupWithItsCpuLimit) {
  lsblk_ = std::unexpected(base::Error::New("exec: \"lsblk\": executable file not found in $PATH"));
  LimitResult r = Cgroups("on.slice/demand.slice").Limit(1, 1, {"true"});
  EXPECT_EQ(r.err.Text(), "could not get block devices: exec: \"lsblk\": executable file not found in $PATH");
  ASSERT_TRUE(r.command.has_value());
  // The runner stays in both cgroups and keeps its CPU limit.
  EXPECT_EQ(fs_.writes(),
            (std::vector<std::string>{cpu_ + "cgroup.procs: " + pid_, blkio_ + "cgroup.procs: " + pid_,
                                      cpu_ + "cpu.cfs_period_us: 100000", cpu_ + "cpu.cfs_quota_us: 20000"}))
      << "the CPU limit needs no device";
}

TEST_F(CgroupsLimitTest, ManagerFailures) {
  struct Case {
    base::FsOp op;
    int nth;
    std::string message;
  };
  // Writes are counted from 1: 1 and 2 are the two cgroup.procs, 3 is the period, 4 the quota, 5
  // and 6 the read throttles. So the sixth fails one of six limits.
  const Case cases[] = {
      {base::FsOp::kMkdirAll, 1,
       "could not create cgroup: mkdirall " + cpu_.substr(0, cpu_.size() - 1) + ": injected fault"},
      {base::FsOp::kWrite, 2, "could not add self to the cgroup: write " + blkio_ + "cgroup.procs: injected fault"},
      {base::FsOp::kWrite, 6, "could not update limits for cgroup: 1 of 6 limits refused"},
  };
  for (const Case& c : cases) {
    // A fresh file system per case, so FailNth counts from zero.
    RecordingFileSystem fresh;
    base::FaultyFileSystem faulty(fresh);
    faulty.FailNth(c.op, c.nth);
    fileSystem = &faulty;
    LimitResult r = Cgroups("on.slice/demand.slice").Limit(1, 1, {"true"});
    EXPECT_EQ(r.err.Text(), c.message);
    EXPECT_TRUE(r.command.has_value());
  }
  // A missing cpu hierarchy is reported as a failure to create the cgroup.
  cgroupHierarchy = [] { return std::unexpected(base::Error::New("no cgroup v1 hierarchy with the cpu controller")); };
  EXPECT_EQ(Cgroups("a.slice").Limit(1, 1, {"true"}).err.Text(),
            "could not create cgroup: no cgroup v1 hierarchy with the cpu controller");
}

// A dry run writes nothing and prints what the run then writes; show reads it back, and says
// when the key has no cgroup yet.
TEST_F(CgroupsLimitTest, DryRunPrintsWhatShowReadsBackAfterTheRun) {
  Cgroups cgroups("on.slice/demand.slice");
  base::StringWriter shown, planned;
  ASSERT_TRUE(cgroups.ShowLimits(shown).ok());
  // Before any run the key has no cgroup, so show prints "none" followed by the priority lines.
  EXPECT_THAT(shown.bytes(), ::testing::StartsWith("cgroup /Kovrin.slice/Scan.slice/on-demand.slice none\nnice "));

  ASSERT_TRUE(cgroups.DryRun(1, 2, planned).ok());
  // A dry run writes nothing at all.
  EXPECT_TRUE(fs_.writes().empty());
  EXPECT_THAT(planned.bytes(), MatchesRegex("cgroup /Kovrin.slice/Scan.slice/on-demand.slice\n"
                                            "cpu.cfs_period_us 100000\n"
                                            "cpu.cfs_quota_us 20000\n"
                                            "blkio.throttle.read_bps_device 8:0 2097152\n"
                                            "blkio.throttle.read_iops_device 8:0 2048\n"
                                            "blkio.throttle.write_bps_device 8:0 2097152\n"
                                            "blkio.throttle.write_iops_device 8:0 2048\n"
                                            "nice -?[0-9]+\nioprio [a-z-]+ [0-9]+\n"));
  ASSERT_TRUE(cgroups.Limit(1, 2, {"true"}).err.ok());
  shown.clear();
  ASSERT_TRUE(cgroups.ShowLimits(shown).ok());
  // After Limit(1, 2), show prints exactly the dry run's plan, priority lines included.
  EXPECT_EQ(shown.bytes(), planned.bytes());
}

// The kernel refuses a quota below that of a cgroup below (one that an earlier version,
// which nested x-y in x, left in a key's cgroup): the I/O limits are written all the same, and the refusal is logged.
TEST_F(CgroupsLimitTest, RefusedCpuQuotaCostsNoIoLimit) {
  base::FaultyFileSystem faulty(fs_);
  // The fourth write is the quota. The failed write never reaches fs_, so WritesSince(3) holds
  // only the blkio lines.
  faulty.FailNth(base::FsOp::kWrite, 4, base::PathError("write", cpu_ + "cpu.cfs_quota_us", EINVAL));
  fileSystem = &faulty;
  LimitResult r = Cgroups("on.slice/demand.slice").Limit(2, 2, {"true"});
  EXPECT_EQ(r.err.Text(), "could not update limits for cgroup: 1 of 6 limits refused");
  EXPECT_EQ(fs_.WritesSince(3), (std::vector<std::string>{
                                    blkio_ + "blkio.throttle.read_bps_device: 8:0 2097152",
                                    blkio_ + "blkio.throttle.read_iops_device: 8:0 2048",
                                    blkio_ + "blkio.throttle.write_bps_device: 8:0 2097152",
                                    blkio_ + "blkio.throttle.write_iops_device: 8:0 2048",
                                }));
  EXPECT_THAT(log_.bytes(),
              ::testing::EndsWith(" limit refused: write " + cpu_ + "cpu.cfs_quota_us: invalid argument\n"));
}

TEST_F(CgroupsLimitTest, RefusalsBeforeAnyChange) {
  // Version 1 uses the same 1–7 range as version 2, so 0 and 8 are rejected.
  const std::pair<std::pair<uint8_t, uint8_t>, std::string> cases[] = {
      {{0, 1}, "CPU intensity level 0 is not defined for cgroups"},
      {{8, 1}, "CPU intensity level 8 is not defined for cgroups"},
      {{1, 0}, "IO intensity level 0 is not defined for cgroups"},
  };
  for (const auto& [levels, message] : cases) {
    LimitResult r = Cgroups("a.slice").Limit(levels.first, levels.second, {"true"});
    EXPECT_EQ(r.err.Text(), message);
    EXPECT_TRUE(r.command.has_value());
  }
  EXPECT_EQ(Cgroups("").Limit(1, 1, {"true"}).err.Text(), "subslice key is empty");
  LimitResult none = Cgroups("a.slice").Limit(1, 1, {});
  EXPECT_EQ(none.err.Text(), "no command given");
  EXPECT_FALSE(none.command.has_value());
  // Rejected input leaves no writes and no log lines.
  EXPECT_TRUE(fs_.writes().empty());
  EXPECT_EQ(log_.bytes(), "");
}

}  // namespace
}  // namespace calmexec
