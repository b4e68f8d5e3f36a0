#include "dropslot/batch_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "base/fs/faulty_filesystem.h"
#include "dropslot/interrupted_append.h"
#include "dropslot/queue_files.h"
#include "dropslot/single_write.h"
#include "fgw/errors.h"
#include "fgw/io.h"
#include "fgw/queue_format.h"
#include "testing/queue_files.h"
#include "testing/temp_dir.h"

namespace dropslot {
namespace {

using testing_support::ReadFileOrDie;
using testing_support::ReadQueueDirectory;
using testing_support::ReadQueueRecords;

// A batch of n messages for method, data {"i": first + k}.
std::string Batch(const std::string& method, int n, int first = 0) {
  std::string out = "[";
  for (int k = 0; k < n; ++k) {
    if (k > 0) out += ',';
    out += base::Sprintf("{\"method\":\"%s\",\"data\":{\"i\":%d}}", method, first + k);
  }
  return out + "]";
}

std::string Payload(int i) { return base::Sprintf("{\"i\":%d}", i); }

class WriteMessagesTest : public ::testing::Test {
 protected:
  base::Error Send(std::string_view input, base::FileSystem& fs = base::OsFileSystem()) {
    base::BigBuffer batch;
    batch.Append(input);
    return WriteMessages(fs, dir_.path(), "p", batch);
  }
  MetaFile Meta() {
    auto file = base::OsFileSystem().Open(dir_.Join("meta.json"));
    if (!file) return {};
    auto meta = loadMeta(**file);
    EXPECT_TRUE(meta.has_value());
    return meta ? *meta : MetaFile{};
  }
  void SetEntry(const std::string& key, const MetaEntry& entry) {
    MetaFile meta = Meta();
    meta.Files[key] = entry;
    ASSERT_TRUE(saveMeta(base::OsFileSystem(), dir_.path(), meta).ok());
  }
  // Makes the current file of key hold count records, "pad" after those written, and the
  // index count them.
  void FillTo(const std::string& key, int64_t count) {
    const MetaEntry entry = Meta().Files.at(key);
    const std::string path = dir_.Join(entry.FileName);
    base::StringWriter frames;
    for (int64_t i = entry.ObjectsInFile; i < count; ++i) EXPECT_TRUE(fgw::WriteFqueueData(frames, {}, "pad").ok());
    testing_support::WriteFileOrDie(path, ReadFileOrDie(path) + frames.bytes());
    SetEntry(key, {entry.FileName, count, entry.CreationTime});
    markCounted(base::OsFileSystem(), dir_.path(), Meta().Files.at(key));
  }
  std::vector<std::string> RecordsOf(const std::string& key) {
    return ReadQueueRecords(dir_.Join(Meta().Files.at(key).FileName));
  }
  // No file holds more than its header allows, and every entry counts its file exactly.
  void ExpectIndexMatchesFiles() {
    auto files = ReadQueueDirectory(dir_.path());
    for (const auto& [name, records] : files) EXPECT_LE(records.size(), 1000u) << name;
    for (const auto& [key, entry] : Meta().Files) {
      EXPECT_EQ(static_cast<int64_t>(files[entry.FileName].size()), entry.ObjectsInFile) << key;
    }
  }

  testing_support::TempDir dir_;
};

TEST_F(WriteMessagesTest, EmptyBatchesStillWriteTheIndex) {
  for (std::string input : {"[]", "null", " null \r\n\t"}) {
    std::filesystem::remove(dir_.Join("meta.json"));
    ASSERT_TRUE(Send(input).ok()) << input;
    EXPECT_EQ(ReadFileOrDie(dir_.Join("meta.json")), "{\n  \"files\": {}\n}\n");
  }
  EXPECT_TRUE(ReadQueueDirectory(dir_.path()).empty());
}

TEST_F(WriteMessagesTest, MethodsKeepTheirInputOrder) {
  ASSERT_TRUE(Send("[{\"method\":\"a\",\"data\":{\"i\":0}},{\"method\":\"b\",\"data\":{\"i\":1}},"
                   "{\"METHOD\":\"a\",\"Data\":{\"i\":2}},{\"method\":\"b\",\"data\":{\"i\":3},\"extra\":1}]")
                  .ok());
  EXPECT_EQ(RecordsOf("p.a"), (std::vector<std::string>{Payload(0), Payload(2)}));
  EXPECT_EQ(RecordsOf("p.b"), (std::vector<std::string>{Payload(1), Payload(3)}));
  EXPECT_EQ(Meta().Files.at("p.a").ObjectsInFile, 2);
  ExpectIndexMatchesFiles();
}

TEST_F(WriteMessagesTest, FilesRotateAtOneThousandRecords) {
  struct Case {
    int messages;
    std::vector<size_t> file_sizes;  // sorted
    int64_t entry;
  } cases[] = {{2500, {500, 1000, 1000}, 500}, {1000, {1000}, 1000}, {1001, {1, 1000}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages);
    testing_support::TempDir dir;
    base::BigBuffer batch;
    batch.Append(Batch("m", c.messages));
    ASSERT_TRUE(WriteMessages(base::OsFileSystem(), dir.path(), "p", batch).ok());
    std::vector<size_t> sizes;
    std::vector<std::string> all;
    for (const auto& [name, records] : ReadQueueDirectory(dir.path())) {
      sizes.push_back(records.size());
      all.insert(all.end(), records.begin(), records.end());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, c.file_sizes);
    EXPECT_EQ(all.size(), static_cast<size_t>(c.messages));
  }
}

TEST_F(WriteMessagesTest, FillsTheCurrentFileBeforeRotating) {
  ASSERT_TRUE(Send(Batch("m", 1)).ok());
  const MetaEntry first = Meta().Files.at("p.m");
  FillTo("p.m", 998);
  ASSERT_TRUE(Send(Batch("m", 3, 1)).ok());
  const std::vector<std::string> full = ReadQueueRecords(dir_.Join(first.FileName));
  ASSERT_EQ(full.size(), 1000u);
  EXPECT_EQ(full.front(), Payload(0));
  EXPECT_EQ(std::vector<std::string>(full.end() - 2, full.end()), (std::vector<std::string>{Payload(1), Payload(2)}));
  const MetaEntry next = Meta().Files.at("p.m");
  EXPECT_NE(next.FileName, first.FileName);
  EXPECT_EQ(next.ObjectsInFile, 1);
  EXPECT_EQ(RecordsOf("p.m"), std::vector<std::string>{Payload(3)});
}

TEST_F(WriteMessagesTest, EntryWithoutFileNameStartsANewFile) {
  SetEntry("p.m", {"", 5, 1});
  ASSERT_TRUE(Send(Batch("m", 2)).ok());
  EXPECT_EQ(Meta().Files.at("p.m").ObjectsInFile, 2);
  ExpectIndexMatchesFiles();
}

TEST_F(WriteMessagesTest, PayloadIsCanonicalCompactJson) {
  ASSERT_TRUE(Send("[{\"method\":\"m\",\"data\":{\"b\":1,\"a\":\"<x>\"}},{\"method\":\"m\"},"
                   "{\"method\":\"m\",\"data\":null},"
                   "{\"method\":\"m\",\"data\":{\"n\":1.0,\"big\":12345678901234567890,\"e\":1e21,\"s\":\"\xff\","
                   "\"z\":{\"y\":[true,null],\"x\":\"\\u2028&\"},\"a\":2,\"a\":3}}]")
                  .ok());
  EXPECT_EQ(RecordsOf("p.m"), (std::vector<std::string>{
                                  "{\"a\":\"\\u003cx\\u003e\",\"b\":1}", "null", "null",
                                  "{\"a\":3,\"big\":12345678901234567000,\"e\":1e+21,\"n\":1,\"s\":\"\xef\xbf\xbd\","
                                  "\"z\":{\"x\":\"\\u2028\\u0026\",\"y\":[true,null]}}"}));
}

// Repeated members apply in order, as struct decoding applies them: a later method replaces
// an earlier one and null leaves it; repeated data objects merge into one map (the later of
// two equal names wins, also for objects, which do not merge further down); null empties it.
TEST_F(WriteMessagesTest, RepeatedMembersApplyInOrder) {
  ASSERT_TRUE(Send(R"([{"method":"m","data":{"a":1,"b":{"x":1}},"DATA":{"b":{"y":2},"c":3}},)"
                   R"({"method":"m","data":{"a":1},"data":null},)"
                   R"({"method":"m","data":{"a":1},"data":null,"data":{"z":0}},)"
                   R"({"method":"n","method":"m","Method":null,"data":{"d":[1],"d":[2]}},)"
                   // Members of no field are skipped unconverted: no double holds 1e400.
                   R"({"method":"m","data":{},"extra":1e400,"more":{"x":[-1e999]}}])")
                  .ok());
  EXPECT_EQ(RecordsOf("p.m"),
            (std::vector<std::string>{R"({"a":1,"b":{"y":2},"c":3})", "null", R"({"z":0})", R"({"d":[2]})", "{}"}));
  EXPECT_EQ(Meta().Files.count("p.n"), 0u);
}

TEST_F(WriteMessagesTest, BatchesOfTheWrongShapeTouchNothing) {
  for (std::string input :
       {"{\"method\":\"m\"}", "[1]", "[{\"method\":3}]", "[{\"method\":\"m\",\"data\":[1]}]",
        "[{\"method\":\"m\",\"data\":{\"n\":1e400}}]", "[{\"method\":\"m\"", "", "\"x\"",
        // One batch is one value; whatever follows it would be dropped unread.
        "[]x", "[] []", "[{\"method\":\"a\",\"data\":{}}]]", "null x", "[{\"method\":\"m\",\"x\":[1,]}]",
        "[{\"method\":\"a\",\"data\":{}}]\n[{\"method\":\"b\",\"data\":{}}]", "[]\f"}) {
    base::Error err = Send(input);
    EXPECT_EQ(err.Text().rfind("failed to unmarshal JSON into messages: ", 0), 0u) << input << " -> " << err.Text();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// The batch is read as a stream of values: a message of the wrong shape names the error only
// when no fault of syntax comes after it, and members no decoder reads are never converted.
TEST_F(WriteMessagesTest, ShapeErrorsNameTheMessageUnlessTheSyntaxFailsLater) {
  const struct {
    std::string input, error;
  } cases[] = {
      {R"({"method":"m"})", "cannot unmarshal object into messages"},
      {R"("x")", "cannot unmarshal string into messages"},
      {R"([1])", "cannot unmarshal number into message 0"},
      {R"([null,[{}]])", "cannot unmarshal array into message 1"},
      {R"([{"method":"a"},true])", "cannot unmarshal bool into message 1"},
      {R"([{"method":3}])", "cannot unmarshal number into method of message 0"},
      {R"([{"data":{},"METHOD":{"a":1}}])", "cannot unmarshal object into method of message 0"},
      {R"([null,{"method":"m","data":[1]}])", "cannot unmarshal array into data of message 1"},
      {R"([{"data":"s"}])", "cannot unmarshal string into data of message 0"},
      {R"([1,{"method":"m","data":{"n":1e400}}])", "number 1e400 at offset 29 does not fit a 64-bit float"},
      {R"([{"method":3},{"data":{}}x])", "invalid character 'x' at offset 25: expected ',' or ']' after an element"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Send(c.input).Text(), "failed to unmarshal JSON into messages: " + c.error) << c.input;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  ASSERT_TRUE(Send(R"([{"method":"m","x":1e400,"data":{"y":[1e-400,-0]}}])").ok());
  EXPECT_EQ(RecordsOf("p.m"), std::vector<std::string>{R"({"y":[0,-0]})"});
}

// A batch of many megabytes is given back as it is read; a fault at its very end, after the
// records of whole files have been made, still writes nothing and quotes the text there.
TEST_F(WriteMessagesTest, LargeBatchIsWrittenWholeOrNotAtAll) {
  std::string input = "[";
  std::vector<std::string> expected;
  for (int k = 0; k < 80000; ++k) {
    const std::string data = base::Sprintf("{\"i\":%d,\"s\":\"%s\"}", k, std::string(static_cast<size_t>(k % 40), 'x'));
    input += base::Sprintf("%s{\"method\":\"%s\",\"data\":%s}", k > 0 ? "," : "", k % 2 ? "a" : "b", data);
    expected.push_back(data);
  }
  ASSERT_GT(input.size(), size_t{4} << 20);
  const std::string broken = input + ",{\"method\":\"a\",\"data\":{\"i\":1}x]";
  EXPECT_EQ(Send(broken).Text(),
            base::Sprintf("failed to unmarshal JSON into messages: invalid character 'x' at offset %d: "
                          "expected ',' or '}' after a member",
                          broken.size() - 2));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  ASSERT_TRUE(Send(input + "]").ok());
  std::vector<std::string> records;
  for (const auto& [name, file] : ReadQueueDirectory(dir_.path()))
    records.insert(records.end(), file.begin(), file.end());
  std::sort(records.begin(), records.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(records, expected);
  EXPECT_EQ(Meta().Files.at("p.a").ObjectsInFile, 1000);
  ExpectIndexMatchesFiles();
}

// A group that fails does not stop the others, and the index still records what every group
// got onto the disk, so that no later write pushes a file past its 1000 records.
TEST_F(WriteMessagesTest, FailingGroupsLeaveAnIndexThatMatchesTheFiles) {
  std::string input = Batch("good", 3);
  input.pop_back();
  input += ",{\"method\":\"bad.name\",\"data\":{}},{\"data\":{}},{\"method\":\"big\",\"data\":{\"s\":\"" +
           std::string(fgw::MaxDataSize, 'x') + "\"}}]";
  base::Error err = Send(input);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(base::Is(err, fgw::ErrInvalidName) || base::Is(err, fgw::ErrInvalidMessageSize)) << err.Text();
  EXPECT_EQ(Meta().Files.at("p.good").ObjectsInFile, 3);
  EXPECT_EQ(Meta().Files.count("p.bad.name"), 0u);
  ExpectIndexMatchesFiles();

  base::Error bad = Send("[{\"method\":\"\",\"data\":{}}]");
  EXPECT_TRUE(base::Is(bad, fgw::ErrInvalidName));
  EXPECT_EQ(bad.Text().rfind("failed to create new fqueue: ", 0), 0u) << bad.Text();
  base::Error big = Send("[{\"method\":\"big\",\"data\":{\"s\":\"" + std::string(fgw::MaxDataSize, 'x') + "\"}}]");
  EXPECT_TRUE(base::Is(big, fgw::ErrInvalidMessageSize));
  EXPECT_EQ(big.Text().rfind("failed to collect data: ", 0), 0u) << big.Text();
}

TEST_F(WriteMessagesTest, GroupFailingAfterARotationKeepsWhatItWrote) {
  base::FaultyFileSystem fs(base::OsFileSystem());
  // Write 1 reserves room for the index, 2 and 3 make the first file's header, 4 writes its
  // frames, 5 and 6 make the second file's header.
  fs.FailNth(base::FsOp::kWrite, 7);
  base::Error err = Send(Batch("m", 2500), fs);
  EXPECT_EQ(err.Text().rfind("failed to write to log file: ", 0), 0u) << err.Text();
  // The index names the second file, empty, which the next write fills.
  const MetaEntry second = Meta().Files.at("p.m");
  EXPECT_EQ(second.ObjectsInFile, 0);
  EXPECT_EQ(ReadQueueDirectory(dir_.path()).size(), 2u);
  ExpectIndexMatchesFiles();

  ASSERT_TRUE(Send(Batch("m", 10)).ok());
  EXPECT_EQ(Meta().Files.at("p.m").FileName, second.FileName);
  EXPECT_EQ(Meta().Files.at("p.m").ObjectsInFile, 10);
  ExpectIndexMatchesFiles();
}

// Memory that runs out in the middle of a group (the threads' stacks took it) does not fail a
// batch that the caller alone can write: the group goes on from what reached its files, so
// that every record is written once.
TEST_F(WriteMessagesTest, GroupOutOfMemoryGoesOnWhereItStopped) {
  // Write 1 reserves room for the index, 2 and 3 make the first file's header, 4 writes its
  // frames, 5 and 6 make the second file's header, 7 its frames.
  for (int n : {2, 4, 6, 7}) {
    SCOPED_TRACE(n);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    base::FaultyFileSystem fs(base::OsFileSystem());
    fs.OutOfMemoryNth(base::FsOp::kWrite, n);
    base::Error err = Send(Batch("m", 2500), fs);
    ASSERT_TRUE(err.ok()) << err.Text();
    std::vector<std::string> all;
    for (const auto& [name, records] : ReadQueueDirectory(dir_.path()))
      all.insert(all.end(), records.begin(), records.end());
    std::sort(all.begin(), all.end());
    std::vector<std::string> want;
    for (int i = 0; i < 2500; ++i) want.push_back(Payload(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(all, want);
    EXPECT_EQ(Meta().Files.at("p.m").ObjectsInFile, 500);
    ExpectIndexMatchesFiles();
  }
}

TEST_F(WriteMessagesTest, ShortWriteLeavesNoTornFrame) {
  ASSERT_TRUE(Send(Batch("m", 2)).ok());
  const std::string file = Meta().Files.at("p.m").FileName;
  {
    base::FaultyFileSystem fs(base::OsFileSystem());
    fs.ShortWriteNth(2, 10, base::PathError("write", file, ENOSPC));  // the first write reserves room for the index
    base::Error err = Send(Batch("m", 3, 2), fs);
    EXPECT_EQ(err.Text(), "failed to write to log file: write " + file + ": no space left on device");
    EXPECT_EQ(ReadQueueRecords(dir_.Join(file)), (std::vector<std::string>{Payload(0), Payload(1)}));
    ExpectIndexMatchesFiles();
  }
  {
    base::FaultyFileSystem fs(base::OsFileSystem());
    fs.ShortWriteNth(2, 10);  // taken up where it stopped
    ASSERT_TRUE(Send(Batch("m", 1, 2), fs).ok());
  }
  ASSERT_TRUE(Send(Batch("m", 1, 5)).ok());
  EXPECT_EQ(ReadQueueRecords(dir_.Join(file)),
            (std::vector<std::string>{Payload(0), Payload(1), Payload(2), Payload(5)}));
  ExpectIndexMatchesFiles();
}

// Every filesystem call of one batch fails in turn (one that fills its current file and
// starts the next): what was acknowledged stays, no frame is torn, every count matches.
TEST_F(WriteMessagesTest, EachFailingCallLeavesAnIndexThatMatchesTheFiles) {
  ASSERT_TRUE(Send(Batch("m", 1)).ok());
  const MetaEntry first = Meta().Files.at("p.m");
  FillTo("p.m", 998);
  testing_support::TempDir saved;
  std::filesystem::copy(dir_.path(), saved.path(), std::filesystem::copy_options::recursive);
  auto reset = [&] {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::copy(saved.path(), dir_.path(), std::filesystem::copy_options::recursive);
    markCounted(base::OsFileSystem(), dir_.path(), Meta().Files.at("p.m"));  // a copy's time is new
  };
  base::FaultyFileSystem probe(base::OsFileSystem());
  reset();
  ASSERT_TRUE(Send(Batch("m", 5, 1), probe).ok());
  for (base::FsOp op : base::kAllFsOps) {
    for (int n = 1; n <= probe.Calls(op); ++n) {
      SCOPED_TRACE(base::Sprintf("%s call %d", base::FsOpName(op), n));
      reset();
      base::FaultyFileSystem fs(base::OsFileSystem());
      fs.FailNth(op, n);
      base::Error err = Send(Batch("m", 5, 1), fs);
      if (op != base::FsOp::kClose && op != base::FsOp::kChown) {  // as for the single write
        EXPECT_FALSE(err.ok());
      }
      EXPECT_EQ(ReadQueueRecords(dir_.Join(first.FileName)).at(0), Payload(0));
      EXPECT_EQ(Meta().Files.count("p.m"), 1u);  // the index still reads
      auto files = ReadQueueDirectory(dir_.path());
      for (const auto& [name, records] : files) EXPECT_LE(records.size(), 1000u) << name;
    }
  }
}

// A batch killed in the middle of its write left whole frames the index does not count and a
// torn one: the next batch counts the first, cuts off the second and appends after them.
TEST_F(WriteMessagesTest, InterruptedAppendIsCountedAndItsTornTailCut) {
  ASSERT_TRUE(Send(Batch("m", 2)).ok());
  const std::string path = dir_.Join(Meta().Files.at("p.m").FileName);
  base::StringWriter killed;
  for (int i = 2; i < 4; ++i) ASSERT_TRUE(fgw::WriteFqueueData(killed, {}, Payload(i)).ok());
  testing_support::WriteFileOrDie(path, ReadFileOrDie(path) + killed.bytes() + killed.bytes().substr(0, 8));
  ASSERT_TRUE(Send(Batch("m", 2, 4)).ok());
  EXPECT_EQ(ReadQueueRecords(path),
            (std::vector<std::string>{Payload(0), Payload(1), Payload(2), Payload(3), Payload(4), Payload(5)}));
  ExpectIndexMatchesFiles();
}

TEST_F(WriteMessagesTest, RepairedFileIsCountedFromZero) {
  ASSERT_TRUE(Send(Batch("m", 4)).ok());
  const MetaEntry entry = Meta().Files.at("p.m");
  testing_support::WriteFileOrDie(dir_.Join(entry.FileName), std::string(4, '\0'));
  base::FaultyFileSystem fs(base::OsFileSystem());
  fs.FailNth(base::FsOp::kWrite, 4);  // the repaired file's frames: after the index's room and the header
  EXPECT_FALSE(Send(Batch("m", 2), fs).ok());
  EXPECT_EQ(Meta().Files.at("p.m").ObjectsInFile, 0);
  ExpectIndexMatchesFiles();
}

// Of the groups that failed, the one that ended first names the batch's error, wherever it
// stands among the groups.
TEST(FirstFailedTest, TheGroupThatFailedFirstInTimeNamesTheError) {
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "a failed first" : "b failed first");
    std::vector<GroupSlot> slots(3);
    slots[0].result.err = base::Error::New("a");
    slots[0].finished = a_first ? 0 : 2;
    slots[1].finished = 1;  // it succeeded
    slots[2].result.err = base::Error::New("b");
    slots[2].finished = a_first ? 2 : 0;
    ASSERT_NE(firstFailed(slots), nullptr);
    EXPECT_EQ(firstFailed(slots)->result.err.Text(), a_first ? "a" : "b");
  }
  EXPECT_EQ(firstFailed(std::vector<GroupSlot>(2)), nullptr);
}

}  // namespace
}  // namespace dropslot
