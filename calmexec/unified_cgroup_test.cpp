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
  while (lines >> device >> dir >> type && std::getline(lines, rest)) {
    // Octal escapes in a path would need undoing first; such mount points are skipped.
    if (type == "cgroup2" && dir.find('\\') == std::string::npos) {
      EXPECT_TRUE(IsUnifiedHierarchy(dir.c_str())) << dir;
      return;
    }
  }
  GTEST_SKIP() << "this host mounts no unified hierarchy";
}

class UnifiedCgroupTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::expected<UnifiedCgroup, base::Error> Prepare(
      const std::string& path = "/Kovrin.slice/Scan.slice/a.slice/b.slice") {
    return UnifiedCgroup::Prepare(fs_, kRoot, path);
  }

  UnifiedHierarchyFake fs_;
  const std::string kRoot = UnifiedHierarchyFake::kRoot;
  const std::string kScan = kRoot + "/Kovrin.slice/Scan.slice";
};

TEST_F(UnifiedCgroupTest, EnablesTheControllersDownToTheCgroupButNotInIt) {
  auto cgroup = Prepare();
  ASSERT_TRUE(cgroup.has_value()) << cgroup.error().Text();
  EXPECT_EQ(cgroup->dir(), kScan + "/a.slice/b.slice");
  EXPECT_EQ(fs_.writes(), (std::vector<std::string>{
                              kRoot + "/cgroup.subtree_control: +cpu +io",
                              kRoot + "/Kovrin.slice/cgroup.subtree_control: +cpu +io",
                              kScan + "/cgroup.subtree_control: +cpu +io",
                              kScan + "/a.slice/cgroup.subtree_control: +cpu +io",
                          }));
  EXPECT_EQ(*fs_.ReadFile(cgroup->dir() + "/cgroup.controllers"), "cpu io");

  // Set up once, the hierarchy is only read.
  size_t before = fs_.writes().size();
  ASSERT_TRUE(Prepare().has_value());
  EXPECT_EQ(fs_.writes().size(), before);
}

TEST_F(UnifiedCgroupTest, JoinAndUpdateWriteEachLimitOnItsOwn) {
  auto cgroup = Prepare("/Kovrin.slice/Scan.slice/a.slice");
  ASSERT_TRUE(cgroup.has_value()) << cgroup.error().Text();
  size_t before = fs_.writes().size();
  ASSERT_TRUE(cgroup->AddProcess(4242).ok());
  const std::string dir = kScan + "/a.slice";
  fs_.Refuse(dir + "/cpu.max", EINVAL);
  UnifiedLimits limits{20000, 100000, {{8, 0, 1048576, 1024}, {259, 0, 1048576, 1024}}};
  std::vector<base::Error> refused = cgroup->Update(limits);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Text(), "write " + dir + "/cpu.max: invalid argument");
  EXPECT_EQ(UnifiedCgroup::Writes(limits), 3u);
  EXPECT_EQ(fs_.WritesSince(before), (std::vector<std::string>{
                                         dir + "/cgroup.procs: 4242",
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
  const Case cases[] = {
      {"the root enables nothing and may not", [&](auto& fs) { fs.Refuse(root + "/cgroup.subtree_control", EACCES); },
       "write " + root + "/cgroup.subtree_control: permission denied"},
      {"a process in a parent",
       [&](auto& fs) {
         fs.MakeCgroup(root + "/Kovrin.slice");
         fs.Refuse(root + "/Kovrin.slice/cgroup.subtree_control", EBUSY);
       },
       "write " + root + "/Kovrin.slice/cgroup.subtree_control: device or resource busy"},
      {"the cgroup of x after x-y",
       [&](auto& fs) {
         fs.MakeCgroup(root + "/Kovrin.slice", "cpu io");
         fs.MakeCgroup(scan, "cpu io");
         fs.MakeCgroup(scan + "/a.slice", "cpu io");
       },
       "cgroup " + scan + "/a.slice enables controllers for cgroups below it and cannot hold processes"},
  };
  for (const Case& c : cases) {
    UnifiedHierarchyFake fs;
    c.setUp(fs);
    auto cgroup = UnifiedCgroup::Prepare(fs, root, "/Kovrin.slice/Scan.slice/a.slice");
    ASSERT_FALSE(cgroup.has_value()) << c.name;
    EXPECT_EQ(cgroup.error().Text(), c.error) << c.name;
  }
}

TEST_F(UnifiedCgroupTest, RootWithoutOurControllers) {
  UnifiedHierarchyFake fs("cpuset cpu memory pids");
  auto cgroup = UnifiedCgroup::Prepare(fs, UnifiedHierarchyFake::kRoot, "/Kovrin.slice/Scan.slice/a.slice");
  ASSERT_FALSE(cgroup.has_value());
  EXPECT_EQ(cgroup.error().Text(), "the cgroup hierarchy at /sys/fs/cgroup offers no cpu or no io controller");
  EXPECT_TRUE(fs.writes().empty());
  EXPECT_FALSE(fs.Stat(kRoot + "/Kovrin.slice").has_value()) << "nothing made";
}

TEST_F(UnifiedCgroupTest, PathMustStayBelowTheRoot) {
  auto cgroup = Prepare("/Kovrin.slice/../../etc");
  ASSERT_FALSE(cgroup.has_value());
  EXPECT_EQ(cgroup.error().Text(), "invalid cgroup path \"/Kovrin.slice/../../etc\": not a clean absolute path");
  EXPECT_TRUE(fs_.writes().empty());
}

}  // namespace
}  // namespace calmexec
