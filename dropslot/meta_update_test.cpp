#include "dropslot/meta_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/format.h"
#include "base/fs/faulty_filesystem.h"
#include "base/path.h"
#include "testing/temp_dir.h"

namespace dropslot {
namespace {

class MetaUpdateTest : public ::testing::Test {
 protected:
  void Save(const MetaFile& meta) { ASSERT_TRUE(saveMeta(base::OsFileSystem(), dir_.path(), meta).ok()); }
  MetaFile Load() {
    auto file = base::OsFileSystem().Open(dir_.Join(kMetaFileName));
    EXPECT_TRUE(file.has_value());
    if (!file) return {};
    auto meta = loadMeta(**file);
    EXPECT_TRUE(meta.has_value()) << meta.error().Text();
    return meta ? *meta : MetaFile{};
  }
  ino_t Inode() {
    struct stat st {};
    EXPECT_EQ(::stat(dir_.Join(kMetaFileName).c_str(), &st), 0);
    return st.st_ino;
  }

  testing_support::TempDir dir_;
};

// A rename costs the filesystem far more than the write itself, so the common case (a count
// that grows and keeps its width) rewrites meta.json where it is; anything else replaces it.
TEST_F(MetaUpdateTest, OnlyCountsThatKeepTheirWidthAreRewrittenInPlace) {
  struct Case {
    const char* what;
    MetaEntry from, to;
    bool in_place;
  } cases[] = {
      {"count 1 to 2", {"p.x.m.a.log", 1, 100}, {"p.x.m.a.log", 2, 100}, true},
      {"count 19 to 20", {"p.x.m.a.log", 19, 100}, {"p.x.m.a.log", 20, 100}, true},
      {"count 9 to 10", {"p.x.m.a.log", 9, 100}, {"p.x.m.a.log", 10, 100}, false},
      {"digit of a file name", {"p.x.m.1.log", 5, 100}, {"p.x.m.2.log", 5, 100}, false},
  };
  for (const bool for_key : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(base::Sprintf("%s, %s", c.what, for_key ? "one entry read" : "whole table read"));
      MetaFile meta;
      meta.Files["p.m"] = c.from;
      meta.Files["q.m"] = {"q.x.m.b.log", 7, 100};
      Save(meta);
      const ino_t before = Inode();
      auto update = for_key ? MetaUpdate::BeginForKey(base::OsFileSystem(), dir_.path(), "p.m")
                            : MetaUpdate::Begin(base::OsFileSystem(), dir_.path());
      ASSERT_TRUE(update.has_value()) << update.error().Text();
      update->table().Files["p.m"] = c.to;
      ASSERT_TRUE(update->Commit(false).ok());
      EXPECT_EQ(Inode() == before, c.in_place);
      const MetaFile got = Load();
      EXPECT_EQ(got.Files.at("p.m").FileName, c.to.FileName);
      EXPECT_EQ(got.Files.at("p.m").ObjectsInFile, c.to.ObjectsInFile);
      EXPECT_EQ(got.Files.at("q.m").ObjectsInFile, 7);
      EXPECT_FALSE(std::filesystem::exists(dir_.Join("meta.json_tmp")));
    }
  }
}

// Each digit of a number cut short in place is its old or its new digit.
bool MixesDigitsOf(int64_t got, int64_t old_value, int64_t new_value) {
  const std::string g = std::to_string(got), o = std::to_string(old_value), n = std::to_string(new_value);
  if (g.size() != o.size() || o.size() != n.size()) return false;
  for (size_t i = 0; i < g.size(); ++i) {
    if (g[i] != o[i] && g[i] != n[i]) return false;
  }
  return true;
}

// A full disk or a crash may let only part of the in-place write through: the index must still
// parse and name the same files, or every later write would fail.
TEST_F(MetaUpdateTest, AnInPlaceWriteCutShortLeavesAnIndexThatParses) {
  MetaFile old_meta;
  old_meta.Files["p.m"] = {"p.x.m.a.log", 19, 1700000000};
  old_meta.Files["q.m"] = {"q.x.m.b.log", 5, 1700000001};
  const size_t size = encodeMeta(old_meta).size();
  for (size_t keep = 0; keep < size; ++keep) {
    SCOPED_TRACE(base::Sprintf("%d bytes", keep));
    Save(old_meta);
    base::FaultyFileSystem fs(base::OsFileSystem());
    fs.ShortWriteNth(1, keep, base::PathError("write", "meta.json", ENOSPC));
    auto update = MetaUpdate::Begin(fs, dir_.path());
    ASSERT_TRUE(update.has_value()) << update.error().Text();
    update->table().Files["p.m"].ObjectsInFile = 20;
    update->table().Files["q.m"].ObjectsInFile = 6;
    base::Error err = update->Commit(false);
    EXPECT_EQ(err.Text().rfind("failed to write meta file: ", 0), 0u) << err.Text();
    const MetaFile got = Load();
    ASSERT_EQ(got.Files.size(), 2u);
    EXPECT_EQ(got.Files.at("p.m").FileName, "p.x.m.a.log");
    EXPECT_EQ(got.Files.at("q.m").FileName, "q.x.m.b.log");
    EXPECT_TRUE(MixesDigitsOf(got.Files.at("p.m").ObjectsInFile, 19, 20)) << got.Files.at("p.m").ObjectsInFile;
    EXPECT_TRUE(MixesDigitsOf(got.Files.at("q.m").ObjectsInFile, 5, 6)) << got.Files.at("q.m").ObjectsInFile;
  }
}

}  // namespace
}  // namespace dropslot
