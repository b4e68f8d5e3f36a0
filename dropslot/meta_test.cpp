/*
 * Tests of loadMeta, encodeMeta, saveMeta, metaRoom and PendingMeta against real files in a
 * temporary directory. The fixture writes each text to meta.json and decodes it through the OS
 * filesystem, so decoding is checked as the gateway reads it. The decoding tests show loadMeta's
 * leniency: member names in any letter case, repeats applied in order, unknown members skipped,
 * text after the index ignored. They also show which texts it rejects and with what message. The
 * remaining tests pin encodeMeta's exact bytes and how saveMeta replaces the index through a
 * "_tmp" name: the owner and mode carry over, a leftover under that name is handled, and a failure
 * at any filesystem step keeps the previous index.
 */
#include "dropslot/meta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs/faulty_filesystem.h"
#include "testing/temp_dir.h"

namespace dropslot {
namespace {

using testing_support::ReadFileOrDie;
using testing_support::WriteFileOrDie;

class MetaTest : public ::testing::Test {
 protected:
  // Each call overwrites meta.json, so a test may load several texts in a row; the file is opened
  // read-only through the same filesystem saveMeta uses.
  [[nodiscard]] std::expected<MetaFile, base::Error> Load(const std::string& text) {
    WriteFileOrDie(path_, text);
    auto file = base::OsFileSystem().Open(path_);
    EXPECT_TRUE(file.has_value());
    return loadMeta(**file);
  }

  testing_support::TempDir dir_;
  // Members initialize in declaration order, so dir_ must stay above path_, which is joined from
  // it.
  std::string path_ = dir_.Join("meta.json");
};

TEST_F(MetaTest, EmptyForms) {
  // A member that is not decoded is not converted either: no double holds 1e400.
  for (std::string text : {"", "{}", "{\"files\":null}", "null", "{\"other\":[1,2]}", "{\"files\":{},\"x\":1e400}"}) {
    // An empty file, a top-level null and a "files" of null all give an empty table, unlike blank
    // white space below, which is an error.
    auto meta = Load(text);
    ASSERT_TRUE(meta.has_value()) << text << ": " << meta.error().Text();
    EXPECT_TRUE(meta->Files.empty()) << text;
  }
}

TEST_F(MetaTest, ReadsLikeStructDecoding) {
  // Member names match in any letter case, unknown members are skipped, and nothing after the
  // first complete value is read.
  auto meta = Load(
      "{\"FILES\": {\"p.m\": {\"File_Name\": \"a.kovrinx_gw.m.x.log\", \"OBJECTS_IN_FILE\": 7,"
      " \"creation_time\": 1700000000, \"extra\": true, \"huge\": [-1e400]}, \"p.n\": null}} trailing garbage");
  ASSERT_TRUE(meta.has_value()) << meta.error().Text();
  ASSERT_EQ(meta->Files.size(), 2u);
  const MetaEntry& e = meta->Files.at("p.m");
  EXPECT_EQ(e.FileName, "a.kovrinx_gw.m.x.log");
  EXPECT_EQ(e.ObjectsInFile, 7);
  EXPECT_EQ(e.CreationTime, 1700000000);
  // An entry given as null still becomes a key, holding an entry of empty and zero fields.
  EXPECT_EQ(meta->Files.at("p.n").FileName, "");
}

TEST_F(MetaTest, MinusZeroCountsAsZero) {
  // loadMeta takes -0 as zero, while findMetaEntry declines the same text, since encodeMeta never
  // writes it.
  auto meta = Load("{\"files\": {\"p.m\": {\"file_name\": \"f\", \"objects_in_file\": -0, \"creation_time\": -0}}}");
  ASSERT_TRUE(meta.has_value()) << meta.error().Text();
  EXPECT_EQ(meta->Files.at("p.m").ObjectsInFile, 0);
  EXPECT_EQ(meta->Files.at("p.m").CreationTime, 0);
}

// Repeated members decode as struct decoding applies them, one after the other: a later
// scalar replaces an earlier one and null leaves it; repeated "files" objects merge into one
// table, in which a key given twice keeps its later entry, decoded afresh.
TEST_F(MetaTest, RepeatedMembersApplyInOrder) {
  struct Case {
    const char* text;
    std::map<std::string, MetaEntry> want;
  } cases[] = {
      {R"({"files": {"p.m": {"file_name": "a", "objects_in_file": 5}, "p.m": {"file_name": "b"}}})",
       {{"p.m", {"b", 0, 0}}}},
      {R"({"files": {"p.a": {"file_name": "a"}}, "FILES": {"p.b": {"file_name": "b"}}})",
       {{"p.a", {"a", 0, 0}}, {"p.b", {"b", 0, 0}}}},
      {R"({"files": {"p.a": {"file_name": "a", "objects_in_file": 3}}, "files": {"p.a": {"creation_time": 7}}})",
       {{"p.a", {"", 0, 7}}}},
      {R"({"files": {"p.a": {"file_name": "a"}}, "files": null, "files": {"p.b": {}}})", {{"p.b", {"", 0, 0}}}},
      {R"({"files": {"p.a": {"file_name": "a", "File_Name": "b", "objects_in_file": 2, "OBJECTS_IN_FILE": 4}}})",
       {{"p.a", {"b", 4, 0}}}},
      {R"({"files": {"p.a": {"file_name": "a", "file_name": null, "objects_in_file": 2, "objects_in_file": null}}})",
       {{"p.a", {"a", 2, 0}}}},
  };
  for (const auto& c : cases) {
    auto meta = Load(c.text);
    ASSERT_TRUE(meta.has_value()) << c.text << ": " << meta.error().Text();
    ASSERT_EQ(meta->Files.size(), c.want.size()) << c.text;
    for (const auto& [key, entry] : c.want) {
      const MetaEntry& got = meta->Files.at(key);
      EXPECT_EQ(got.FileName, entry.FileName) << c.text;
      EXPECT_EQ(got.ObjectsInFile, entry.ObjectsInFile) << c.text;
      EXPECT_EQ(got.CreationTime, entry.CreationTime) << c.text;
    }
  }
  // A "files" member that is neither an object nor null fails the whole load, even after a valid
  // one.
  EXPECT_FALSE(Load(R"({"files": {}, "files": 3})").has_value());
}

TEST_F(MetaTest, UnreadableIndexes) {
  // White space alone is not taken as an empty file: it reports EOF, wrapped with the prefix that
  // every parse error carries.
  auto blank = Load(" \n ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_TRUE(base::Is(blank.error(), base::ErrEOF));
  EXPECT_EQ(blank.error().Text(), "failed to parse meta file: EOF");

  // Text cut inside an object reports an unexpected EOF, distinct from the plain EOF above.
  auto cut = Load("{\"files\": {\"p.m\": {");
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(base::Is(cut.error(), base::ErrUnexpectedEOF));

  // Wrong JSON types and malformed JSON each fail; only the message prefix is checked here.
  for (std::string text :
       {"[]", "{\"files\": []}", "{\"files\": {\"k\": 3}}", "{\"files\": {\"k\": {\"objects_in_file\": 1.5}}}",
        "{\"files\": {\"k\": {\"objects_in_file\": \"3\"}}}", "{\"files\": {\"k\": {\"file_name\": 3}}}", "{files}",
        "{\"files\": {\"k\": {\"objects_in_file\": 1e400}}}",
        // A member that is skipped is still read as JSON.
        "{\"x\": [1,], \"files\": {}}"}) {
    auto meta = Load(text);
    ASSERT_FALSE(meta.has_value()) << text;
    EXPECT_EQ(meta.error().Text().rfind("failed to parse meta file: ", 0), 0u) << meta.error().Text();
  }
  // A count is quoted as the file holds it.
  for (std::string number : {"1e2", "1.0", "99999999999999999999"}) {
    // The earlier 2.5 and 7 decode or skip without error, so the message names the member that
    // failed and quotes its number as written. 99999999999999999999 is above the int64 maximum
    // 9223372036854775807.
    auto meta = Load("{\"x\": 2.5, \"files\": {\"k\": {\"creation_time\": 7, \"objects_in_file\": " + number + "}}}");
    ASSERT_FALSE(meta.has_value()) << number;
    EXPECT_EQ(meta.error().Text(),
              "failed to parse meta file: cannot unmarshal number " + number + " into objects_in_file of type int64");
  }
}

TEST_F(MetaTest, WrittenForm) {
  MetaFile meta;
  // Inserted out of order: "p.a<&>" sorts before "p.b" by its bytes, so it is written first.
  meta.Files["p.b"] = {"p.kovrinx_gw.b.1.log", 1000, 1700000000};
  meta.Files["p.a<&>"] = {"\xff", 1, -5};
  EXPECT_EQ(encodeMeta(meta),
            "{\n"
            "  \"files\": {\n"
            "    \"p.a\\u003c\\u0026\\u003e\": {\n"
            "      \"file_name\": \"\xef\xbf\xbd\",\n"
            "      \"objects_in_file\": 1,\n"
            "      \"creation_time\": -5\n"
            "    },\n"
            "    \"p.b\": {\n"
            "      \"file_name\": \"p.kovrinx_gw.b.1.log\",\n"
            "      \"objects_in_file\": 1000,\n"
            "      \"creation_time\": 1700000000\n"
            "    }\n"
            "  }\n"
            "}\n");
  // An empty table writes "files" as {}, not null.
  EXPECT_EQ(encodeMeta(MetaFile{}), "{\n  \"files\": {}\n}\n");
}

TEST_F(MetaTest, SaveReplacesTheIndexWhole) {
  MetaFile meta;
  meta.Files["p.m"] = {"f.log", 3, 9};
  ASSERT_TRUE(saveMeta(base::OsFileSystem(), dir_.path(), meta).ok());
  EXPECT_EQ(ReadFileOrDie(path_), encodeMeta(meta));
  // A successful save leaves nothing under the temporary name.
  EXPECT_FALSE(std::filesystem::exists(path_ + "_tmp"));
  auto back = Load(ReadFileOrDie(path_));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Files.at("p.m").ObjectsInFile, 3);
}

TEST_F(MetaTest, PendingIndexFitsItsRoomOrLeavesNoTrace) {
  MetaFile meta;
  meta.Files["p.m"] = {"p.kovrinx_gw.m.6f1c2d3e-0000-4000-8000-000000000000.log", 1000, 1700000000};
  // The room reserved for an empty table and one key must cover that key's entry with a long file
  // name and a four-digit count.
  EXPECT_GE(metaRoom(MetaFile{}, {"p.m"}), encodeMeta(meta).size());
  {
    // A prepared replacement dropped without a commit removes its temporary file and creates no
    // index.
    auto dropped = PendingMeta::Prepare(base::OsFileSystem(), dir_.path(), 100);
    ASSERT_TRUE(dropped.has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(path_ + "_tmp"));
  EXPECT_FALSE(std::filesystem::exists(path_));

  auto pending = PendingMeta::Prepare(base::OsFileSystem(), dir_.path(), 4096);
  ASSERT_TRUE(pending.has_value());
  ASSERT_TRUE(pending->Commit(meta).ok());
  EXPECT_EQ(ReadFileOrDie(path_), encodeMeta(meta));
  EXPECT_FALSE(std::filesystem::exists(path_ + "_tmp"));
}

// Whoever could write the index before can write it after: the replacement takes the owner,
// group and mode of the file it replaces (a mode the umask would not give).
TEST_F(MetaTest, ReplacementKeepsOwnerAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  WriteFileOrDie(path_, "{}");
  // The file is given another owner and group and a mode the umask would clear, so a save that
  // kept its own defaults would fail here.
  ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_TRUE(saveMeta(base::OsFileSystem(), dir_.path(), MetaFile{}).ok());
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only the permission bits are compared, without the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

// What is left under the temporary name is replaced: a directory would block every write,
// and a link would lead the index's bytes elsewhere.
TEST_F(MetaTest, LeftoverUnderTheTemporaryNameIsReplaced) {
  testing_support::TempDir elsewhere;
  const std::string outside = elsewhere.Join("f");
  WriteFileOrDie(outside, "kept");
  const std::string tmp = path_ + "_tmp";
  // Two leftovers are tried in turn: an empty directory, and a symlink to a file in another
  // directory.
  for (auto leave : std::initializer_list<void (*)(const std::string&, const std::string&)>{
           [](const std::string&at, const std::string&) { std::filesystem::create_directory(at); },
           [](const std::string&at, const std::string&target) { std::filesystem::create_symlink(target, at); }}) {
    leave(tmp, outside);
    MetaFile meta;
    meta.Files["p.m"] = {"f.log", 3, 9};
    base::Error err = saveMeta(base::OsFileSystem(), dir_.path(), meta);
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(ReadFileOrDie(path_), encodeMeta(meta));
    // symlink_status inspects the link itself, so a link left behind would count even if its
    // target were gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
  }
  // The link's target still holds its text, so the save wrote through neither leftover.
  EXPECT_EQ(ReadFileOrDie(outside), "kept");
}

// A directory that holds something is not removed with its contents: the index is written
// beside it, and nothing else is left.
TEST_F(MetaTest, DirectoryThatHoldsSomethingUnderTheTemporaryNameIsLeftAsItIs) {
  const std::string tmp = path_ + "_tmp";
  std::filesystem::create_directory(tmp);
  WriteFileOrDie(tmp + "/kept", "kept");
  // Two saves are made, so the second meets both the kept directory and the index the first wrote.
  for (int save = 0; save < 2; ++save) {
    MetaFile meta;
    meta.Files["p.m"] = {"f.log", save, 9};
    base::Error err = saveMeta(base::OsFileSystem(), dir_.path(), meta);
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(ReadFileOrDie(path_), encodeMeta(meta));
  }
  EXPECT_EQ(ReadFileOrDie(tmp + "/kept"), "kept");
  std::vector<std::string> names;
  // The directory is listed to show that no other temporary name was left beside the two.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"meta.json", "meta.json_tmp"}));
}

TEST_F(MetaTest, FailedSaveKeepsThePreviousIndex) {
  const std::string previous = "{\"files\": {\"p.m\": {\"file_name\": \"f.log\", \"objects_in_file\": 2}}}";
  MetaFile next;
  next.Files["p.m"] = {"f.log", 3, 9};
  // Each round fails only the first call of one operation, covering every step of a save in turn.
  for (base::FsOp op : {base::FsOp::kStat, base::FsOp::kOpenFile, base::FsOp::kChmod, base::FsOp::kWrite,
                        base::FsOp::kClose, base::FsOp::kRename}) {
    SCOPED_TRACE(base::FsOpName(op));
    WriteFileOrDie(path_, previous);
    base::FaultyFileSystem fs(base::OsFileSystem());
    fs.FailNth(op, 1);
    base::Error err = saveMeta(fs, dir_.path(), next);
    EXPECT_FALSE(err.ok());
    // The previous text is not in encodeMeta's form, so finding it unchanged shows the failed save
    // never touched meta.json.
    EXPECT_EQ(ReadFileOrDie(path_), previous);
    EXPECT_FALSE(std::filesystem::exists(path_ + "_tmp"));
  }
}

}  // namespace
}  // namespace dropslot
