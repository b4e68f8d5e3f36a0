/*
 * Tests the cgroup manager without touching the host's cgroups. Mount tables are written to an
 * in-memory /proc/self/mounts and parsed. Cgroups are made and updated on a recording file system
 * whose writes() lists each control-file write, in order, as "path: value". One test reads the
 * real host's mount table and skips itself where the version-1 controllers are absent.
 */
#include "calmexec/cgroup_manager.h"

#include <gtest/gtest.h>

#include "base/fs/mem_filesystem.h"
#include "calmexec/testing/fixtures.h"

namespace calmexec {
namespace {

// Each call builds a fresh file system, so the tests share no mount table.
[[nodiscard]] std::expected<CgroupHierarchy, base::Error> HierarchyOf(const std::string& mounts) {
  auto fs = base::NewMemFileSystem();
  WriteFile(*fs, "/proc/self/mounts", mounts);
  return MountedHierarchy(*fs);
}

TEST(MountedHierarchyTest, SeparateMounts) {
  // Decoys: a cpuacct-only mount before the cpu one, a second cpu mount after it, a named
  // hierarchy and a cgroup2 line. Only the exact cpu and blkio options may be picked.
  auto h = HierarchyOf(
      "tmpfs /sys/fs/cgroup tmpfs rw,relatime,mode=755 0 0\n"
      "cgroup /sys/fs/cgroup/cpuacct cgroup rw,relatime,cpuacct 0 0\n"
      "cgroup /sys/fs/cgroup/cpu cgroup rw,relatime,cpu 0 0\n"
      "cgroup /sys/fs/cgroup/memory cgroup rw,relatime,memory 0 0\n"
      "cgroup /sys/fs/cgroup/blkio cgroup rw,relatime,blkio 0 0\n"
      "cgroup /sys/fs/cgroup/systemd cgroup rw,relatime,name=systemd 0 0\n"
      "cgroup /mnt/second-cpu cgroup rw,cpu 0 0\n"
      "cgroup2 /sys/fs/cgroup/unified cgroup2 rw,relatime 0 0\n");
  ASSERT_TRUE(h.has_value()) << h.error().Text();
  EXPECT_EQ(h->cpu, "/sys/fs/cgroup/cpu") << "the first mount wins";
  EXPECT_EQ(h->blkio, "/sys/fs/cgroup/blkio");
}

TEST(MountedHierarchyTest, CombinedMountsAndEscapedPaths) {
  // The combined mount's path keeps its comma, and the octal escape in the blkio path is decoded
  // to a space.
  auto h = HierarchyOf(
      "cgroup /sys/fs/cgroup/cpu,cpuacct cgroup rw,nosuid,nodev,noexec,relatime,cpu,cpuacct 0 0\n"
      "cgroup /tmp/my\\040cgroups cgroup rw,blkio 0 0\n");
  ASSERT_TRUE(h.has_value()) << h.error().Text();
  EXPECT_EQ(h->cpu, "/sys/fs/cgroup/cpu,cpuacct");
  EXPECT_EQ(h->blkio, "/tmp/my cgroups");
}

TEST(MountedHierarchyTest, UnifiedHierarchyOnly) {
  auto h = HierarchyOf("cgroup2 /sys/fs/cgroup cgroup2 rw,nsdelegate 0 0\n");
  ASSERT_FALSE(h.has_value());
  // With no version-1 line at all, cpu is the controller named, since it is checked first.
  EXPECT_EQ(h.error().Text(), "no cgroup v1 hierarchy with the cpu controller in /proc/self/mounts");
}

TEST(MountedHierarchyTest, ThisHost) {
  auto h = MountedHierarchy(base::OsFileSystem());
  // Skipped rather than failed on hosts without version-1 cpu and blkio mounts.
  if (!h) GTEST_SKIP() << "no cgroup v1 cpu and blkio here: " << h.error().Text();
  EXPECT_TRUE(base::OsFileSystem().Stat(h->cpu + "/cpu.cfs_quota_us").has_value());
  EXPECT_TRUE(base::OsFileSystem().Stat(h->blkio + "/blkio.throttle.read_bps_device").has_value());
}

// The two hierarchy roots are kept apart, so each recorded write shows which hierarchy it went to.
class CgroupTest : public ::testing::Test {
 protected:
  RecordingFileSystem fs_;
  const CgroupHierarchy hierarchy_{"/cg/cpu", "/cg/blkio"};
};

TEST_F(CgroupTest, LoadNeedsTheCgroupInBothHierarchies) {
  // Nothing exists yet, so the Stat error of the cpu directory comes back as not-exist.
  auto missing = Cgroup::Load(fs_, hierarchy_, "/Kovrin.slice/Scan.slice/a.slice");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist)) << missing.error().Text();

  ASSERT_TRUE(fs_.MkdirAll("/cg/cpu/Kovrin.slice/Scan.slice/a.slice", 0755).ok());
  // A cgroup present in the cpu hierarchy only still fails to load.
  EXPECT_FALSE(Cgroup::Load(fs_, hierarchy_, "/Kovrin.slice/Scan.slice/a.slice").has_value());
  ASSERT_TRUE(fs_.MkdirAll("/cg/blkio/Kovrin.slice/Scan.slice/a.slice", 0755).ok());
  EXPECT_TRUE(Cgroup::Load(fs_, hierarchy_, "/Kovrin.slice/Scan.slice/a.slice").has_value());
}

TEST_F(CgroupTest, CreateJoinAndUpdate) {
  auto cgroup = Cgroup::Create(fs_, hierarchy_, "/Kovrin.slice/Scan.slice/a.slice");
  ASSERT_TRUE(cgroup.has_value()) << cgroup.error().Text();
  // A second Create of the same path succeeds.
  EXPECT_TRUE(Cgroup::Create(fs_, hierarchy_, "/Kovrin.slice/Scan.slice/a.slice").has_value()) << "it exists";
  EXPECT_TRUE(fs_.Stat("/cg/cpu/Kovrin.slice/Scan.slice/a.slice").has_value());
  EXPECT_TRUE(fs_.Stat("/cg/blkio/Kovrin.slice/Scan.slice/a.slice").has_value());
  EXPECT_TRUE(fs_.writes().empty()) << "creating writes no limit";

  ASSERT_TRUE(cgroup->AddProcess(4242).ok());
  CgroupLimits limits;
  limits.cpuPeriod = 100000;
  limits.cpuQuota = 48000;
  limits.readBps = {{8, 0, 5}, {253, 1, 6}};
  limits.readIops = {{8, 0, 7}};
  limits.writeIops = {{8, 0, 8}};
  ASSERT_TRUE(cgroup->Update(limits).empty());
  // Six limits against eight recorded writes: the two cgroup.procs writes come from AddProcess,
  // not from Update.
  EXPECT_EQ(Cgroup::Writes(limits), 6u);
  const std::string cpu = "/cg/cpu/Kovrin.slice/Scan.slice/a.slice/";
  const std::string blkio = "/cg/blkio/Kovrin.slice/Scan.slice/a.slice/";
  // The pid goes to cpu before blkio, then period, quota and the throttle files in table order.
  // write_bps_device is absent because its list is empty.
  EXPECT_EQ(fs_.writes(), (std::vector<std::string>{
                              cpu + "cgroup.procs: 4242",
                              blkio + "cgroup.procs: 4242",
                              cpu + "cpu.cfs_period_us: 100000",
                              cpu + "cpu.cfs_quota_us: 48000",
                              blkio + "blkio.throttle.read_bps_device: 8:0 5",
                              blkio + "blkio.throttle.read_bps_device: 253:1 6",
                              blkio + "blkio.throttle.read_iops_device: 8:0 7",
                              blkio + "blkio.throttle.write_iops_device: 8:0 8",
                          }));
}

TEST_F(CgroupTest, PathMustStayBelowTheRoot) {
  // Covers a path that climbs out with "..", a relative path, a doubled slash and a "." element.
  // Load must refuse each of them, as Create does.
  for (const char* path : {"/Kovrin.slice/Scan.slice/x/../../../../etc", "Kovrin.slice", "/a//b", "/a/./b"}) {
    auto created = Cgroup::Create(fs_, hierarchy_, path);
    ASSERT_FALSE(created.has_value()) << path;
    EXPECT_EQ(created.error().Text(), std::string("invalid cgroup path \"") + path + "\": not a clean absolute path");
    EXPECT_FALSE(Cgroup::Load(fs_, hierarchy_, path).has_value());
  }
}

}  // namespace
}  // namespace calmexec
