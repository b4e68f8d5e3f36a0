#include "dropslot/single_write.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/format.h"
#include "base/fs/faulty_filesystem.h"
#include "dropslot/interrupted_append.h"
#include "dropslot/lock.h"
#include "dropslot/meta.h"
#include "dropslot/queue_files.h"
#include "fgw/errors.h"
#include "fgw/fqueue.h"
#include "fgw/io.h"
#include "testing/queue_files.h"
#include "testing/temp_dir.h"

namespace dropslot {
namespace {

using testing_support::ReadFileOrDie;
using testing_support::WriteFileOrDie;

std::vector<std::string> Records(const std::string& path) { return testing_support::ReadQueueRecords(path); }

base::BigBuffer Payload(std::string_view bytes) {
  base::BigBuffer payload;
  payload.Append(bytes);
  return payload;
}

class WriteMessageTest : public ::testing::Test {
 protected:
  base::Error Write(std::string_view payload, std::string_view producer = "p", std::string_view method = "m") {
    return WriteMessage(base::OsFileSystem(), dir_.path(), producer, method, Payload(payload));
  }
  MetaFile Meta() {
    if (!std::filesystem::exists(dir_.Join("meta.json"))) return {};
    auto file = base::OsFileSystem().Open(dir_.Join("meta.json"));
    EXPECT_TRUE(file.has_value());
    if (!file) return {};
    auto meta = loadMeta(**file);
    EXPECT_TRUE(meta.has_value()) << meta.error().Text();
    return meta ? *meta : MetaFile{};
  }
  MetaEntry Entry(const std::string& key = "p.m") { return Meta().Files.at(key); }
  void SetEntry(const MetaEntry& entry, const std::string& key = "p.m") {
    MetaFile meta = Meta();
    meta.Files[key] = entry;
    ASSERT_TRUE(saveMeta(base::OsFileSystem(), dir_.path(), meta).ok());
  }
  std::string PathOf(const MetaEntry& entry) { return dir_.Join(entry.FileName); }
  // Makes the current file hold count records, "pad" after those written, and the index count
  // them.
  void FillTo(int64_t count) {
    const MetaEntry entry = Entry();
    base::StringWriter frames;
    for (int64_t i = entry.ObjectsInFile; i < count; ++i) EXPECT_TRUE(fgw::WriteFqueueData(frames, {}, "pad").ok());
    WriteFileOrDie(PathOf(entry), ReadFileOrDie(PathOf(entry)) + frames.bytes());
    SetEntry({entry.FileName, count, entry.CreationTime});
    markCounted(base::OsFileSystem(), dir_.path(), Entry());
  }
  size_t QueueFileCount() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) n += e.path().extension() == ".log";
    return n;
  }

  testing_support::TempDir dir_;
};

TEST_F(WriteMessageTest, FirstWriteCreatesFileAndEntry) {
  ASSERT_TRUE(Write("abc").ok());
  MetaEntry entry = Entry();
  EXPECT_EQ(entry.ObjectsInFile, 1);
  EXPECT_LE(std::abs(entry.CreationTime - nowUnix()), 5);
  EXPECT_EQ(entry.FileName.rfind("p.kovrinx_gw.m.", 0), 0u);
  const std::string bytes = ReadFileOrDie(PathOf(entry));
  ASSERT_EQ(bytes.size(), 4u + 17 + 9);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\x11", 4));
  EXPECT_EQ(bytes.substr(21), std::string("~\0\0\0\x03~abc", 9));
}

TEST_F(WriteMessageTest, AppendsUntilTheFileIsFull) {
  ASSERT_TRUE(Write("one").ok());
  MetaEntry first = Entry();
  FillTo(999);
  ASSERT_TRUE(Write("two").ok());
  EXPECT_EQ(Entry().ObjectsInFile, 1000);
  EXPECT_EQ(Entry().FileName, first.FileName);

  ASSERT_TRUE(Write("three").ok());
  MetaEntry next = Entry();
  EXPECT_NE(next.FileName, first.FileName);
  EXPECT_EQ(next.ObjectsInFile, 1);
  const std::vector<std::string> full = Records(PathOf(first));
  ASSERT_EQ(full.size(), 1000u);
  EXPECT_EQ(full.front(), "one");
  EXPECT_EQ(full.back(), "two");
  EXPECT_EQ(Records(PathOf(next)), (std::vector<std::string>{"three"}));
}

TEST_F(WriteMessageTest, RepairsDamagedOutdatedOrMissingFiles) {
  testing_support::TempDir elsewhere;
  const std::string outside = elsewhere.Join("p.kovrinx_gw.m.elsewhere.log");
  auto past = [] { return fgw::SystemClock() - std::chrono::seconds(700); };
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
  } cases[] = {
      {"deleted", [](const std::string& path) { std::filesystem::remove(path); }},
      {"an empty directory",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
      {"a symbolic link loop",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_symlink(path, path);
       }},
      // A link is replaced, never followed: the file it leads to is no file of the gateway.
      {"a link to a file elsewhere",
       [&](const std::string& path) {
         std::filesystem::rename(path, outside);
         std::filesystem::create_symlink(outside, path);
       }},
      {"zero header length", [](const std::string& path) { WriteFileOrDie(path, std::string(4, '\0')); }},
      {"outdated",
       [&](const std::string& path) {
         auto queue = fgw::OpenFQueue(path);
         auto header = fgw::NewFqueueHeader(1000, kQueueFileTTL, past);
         ASSERT_TRUE(queue && header);
         auto file = queue->Create(base::OsFileSystem(), *header);
         ASSERT_TRUE(file.has_value());
         ASSERT_TRUE(fgw::WriteFqueueData(**file, {}, "old").ok());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Write("first").ok());
    MetaEntry entry = Entry();
    SetEntry({entry.FileName, 5, 1});
    c.damage(PathOf(entry));
    base::Error err = Write("after");
    ASSERT_TRUE(err.ok()) << err.Text();
    MetaEntry repaired = Entry();
    EXPECT_EQ(repaired.FileName, entry.FileName);
    EXPECT_EQ(repaired.ObjectsInFile, 1);
    EXPECT_LE(std::abs(repaired.CreationTime - nowUnix()), 5);
    EXPECT_EQ(Records(PathOf(repaired)), std::vector<std::string>{"after"});
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(PathOf(repaired))));
    std::filesystem::remove(dir_.Join("meta.json"));
  }
  EXPECT_EQ(Records(outside), std::vector<std::string>{"first"});
}

TEST_F(WriteMessageTest, EntriesThatNameNoQueueFile) {
  for (std::string name : {"single.log", "", "a.b.c.log"}) {
    SCOPED_TRACE(name);
    SetEntry({name, 3, 1});
    const std::string before = ReadFileOrDie(dir_.Join("meta.json"));
    base::Error err = Write("x");
    EXPECT_TRUE(base::Is(err, fgw::ErrInvalidName)) << err.Text();
    EXPECT_EQ(err.Text().rfind("failed to open fqueue: ", 0), 0u) << err.Text();
    EXPECT_EQ(ReadFileOrDie(dir_.Join("meta.json")), before);
  }
}

TEST_F(WriteMessageTest, FullEntryIsNeverOpened) {
  SetEntry({"gone.kovrinx_gw.m.x.log", 1000, 1});
  ASSERT_TRUE(Write("x").ok());
  EXPECT_NE(Entry().FileName, "gone.kovrinx_gw.m.x.log");
  EXPECT_EQ(Entry().ObjectsInFile, 1);
}

TEST_F(WriteMessageTest, EmptyIndexFormsAreRewrittenInFull) {
  for (std::string text : {"", "{}", "{\"files\":null}"}) {
    WriteFileOrDie(dir_.Join("meta.json"), text);
    ASSERT_TRUE(Write("x").ok()) << text;
    EXPECT_EQ(ReadFileOrDie(dir_.Join("meta.json")).rfind("{\n  \"files\": {\n    \"p.m\": {\n", 0), 0u);
  }
  WriteFileOrDie(dir_.Join("meta.json"), "  \n");
  base::Error err = Write("x");
  EXPECT_TRUE(base::Is(err, base::ErrEOF));
  EXPECT_EQ(err.Text(), "failed to parse meta file: EOF");
}

TEST_F(WriteMessageTest, OversizedPayloadLeavesTheIndexAlone) {
  ASSERT_TRUE(Write("x").ok());
  const std::string before = ReadFileOrDie(dir_.Join("meta.json"));
  base::Error err = Write(std::string(fgw::MaxDataSize + 1, 'a'));
  EXPECT_TRUE(base::Is(err, fgw::ErrInvalidMessageSize));
  EXPECT_EQ(err.Text().rfind("failed to write to log file: data size 10485761 exceeds maximum 10485760", 0), 0u)
      << err.Text();
  EXPECT_EQ(ReadFileOrDie(dir_.Join("meta.json")), before);
  EXPECT_TRUE(Write(std::string(fgw::MaxDataSize, 'a')).ok());
}

TEST_F(WriteMessageTest, NamesThatCannotBecomeAFileName) {
  struct Case {
    std::string producer, method;
  } cases[] = {{"a.b", "m"},
               {"p", "m.n"},
               {"../x", "m"},
               {"p", "a/b"},
               {std::string("p\0q", 3), "m"},
               {"p", ""},
               // Recorded in the index as U+FFFD, such a key would never find its file again.
               {"p\xff", "m"},
               {"p", "m\xc3"}};
  for (const auto& c : cases) {
    base::Error err = Write("x", c.producer, c.method);
    EXPECT_TRUE(base::Is(err, fgw::ErrInvalidName)) << c.producer << " " << c.method;
    EXPECT_EQ(err.Text().rfind("failed to create new fqueue: ", 0), 0u) << err.Text();
  }
  EXPECT_EQ(QueueFileCount(), 0u);
  EXPECT_TRUE(Meta().Files.empty());
}

// A file the system cannot open or read this time is not "damaged": replacing it would drop
// records that no consumer has read yet.
TEST_F(WriteMessageTest, FailuresThatMayPassKeepTheFile) {
  ASSERT_TRUE(Write("kept").ok());
  const std::string path = PathOf(Entry());
  // meta.json is opened first and takes two reads; its count keeps its width, except where a
  // step says otherwise: a count that widens reserves the index's replacement (the second
  // open) before anything else. The queue file is opened once, for reading and appending;
  // only where that is refused for want of permission is it read through one descriptor and
  // appended to through another.
  struct Fault {
    base::FsOp op;
    int n;
    int errno_value;  // 0: the error of the row
  };
  struct Step {
    std::vector<Fault> faults;
    const char* message;
    int records = 1;  // in the file and the index before the write
  } steps[] = {{{{base::FsOp::kOpenFile, 2, 0}}, "failed to open log file: "},
               {{{base::FsOp::kRead, 3, 0}}, "failed to open log file: "},
               {{{base::FsOp::kOpenFile, 2, EACCES}, {base::FsOp::kOpenFile, 3, 0}}, "failed to open log file: "},
               {{{base::FsOp::kOpenFile, 2, EACCES}, {base::FsOp::kOpenFile, 4, 0}}, "failed to reopen log file: "},
               // Appended first, the record would be there while the send failed, and the
               // producer's retry would write it twice.
               {{{base::FsOp::kOpenFile, 2, ENOSPC}}, "failed to create temporary meta file: ", 9}};
  for (const Step& step : steps) {
    while (Entry().ObjectsInFile < step.records) ASSERT_TRUE(Write("kept").ok());
    // Errors that tell nothing of what the file holds.
    for (int e : {EIO, EMFILE, ENFILE, ENOMEM, EACCES, EPERM, EINTR, EAGAIN, EROFS, ENOSPC, EDQUOT}) {
      SCOPED_TRACE(base::Sprintf("%s then %s %d: %s", step.message, base::FsOpName(step.faults.back().op),
                                 step.faults.back().n, std::strerror(e)));
      // A first open refused for want of permission goes on to the two descriptors (the
      // steps below).
      if (step.faults.size() == 1 && step.faults[0].op == base::FsOp::kOpenFile && e == EACCES) continue;
      base::FaultyFileSystem fs(base::OsFileSystem());
      for (const Fault& f : step.faults)
        fs.FailNth(f.op, f.n, base::PathError("open", path, f.errno_value ? f.errno_value : e));
      base::Error err = WriteMessage(fs, dir_.path(), "p", "m", Payload("lost?"));
      EXPECT_EQ(err.Text().rfind(step.message, 0), 0u) << err.Text();
      EXPECT_EQ(Records(path), std::vector<std::string>(static_cast<size_t>(step.records), "kept"));
      EXPECT_EQ(Entry().ObjectsInFile, step.records);
    }
  }
}

// A file that may be read but not written is still judged by its header: an outdated one is
// replaced, as any other.
TEST_F(WriteMessageTest, OutdatedFileRefusedForWritingIsRepaired) {
  ASSERT_TRUE(Write("old").ok());
  const MetaEntry entry = Entry();
  auto queue = fgw::OpenFQueue(PathOf(entry));
  auto header =
      fgw::NewFqueueHeader(1000, kQueueFileTTL, [] { return fgw::SystemClock() - std::chrono::seconds(700); });
  ASSERT_TRUE(queue && header);
  ASSERT_TRUE(queue->Create(base::OsFileSystem(), *header).has_value());
  base::FaultyFileSystem fs(base::OsFileSystem());
  fs.FailNth(base::FsOp::kOpenFile, 2, base::PathError("open", PathOf(entry), EACCES));
  base::Error err = WriteMessage(fs, dir_.path(), "p", "m", Payload("new"));
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(Records(PathOf(entry)), std::vector<std::string>{"new"});
  EXPECT_EQ(Entry().ObjectsInFile, 1);
}

// Whatever meta.json names, nothing outside the gateway directory is opened, removed or
// created: a name with "/" or NUL is no queue-file name.
TEST_F(WriteMessageTest, RecordedNamesStayInsideTheDirectory) {
  testing_support::TempDir outer;
  const std::string gw = outer.Join("gw");
  std::filesystem::create_directory(gw);
  const std::string victim = outer.Join("access.2024.01.01.log");
  WriteFileOrDie(victim, "a log line\n");
  for (std::string name :
       {std::string("../access.2024.01.01.log"), std::string("../gw/p.kovrinx_gw.m.x.log"),
        std::string("x/y.kovrinx_gw.m.x.log"), std::string("p.kovrinx_gw.m.x.log\0/../../access.2024.01.01.log", 48)}) {
    SCOPED_TRACE(base::Quote(name));
    MetaFile meta;
    meta.Files["p.m"] = {name, 3, 1};
    ASSERT_TRUE(saveMeta(base::OsFileSystem(), gw, meta).ok());
    base::Error err = WriteMessage(base::OsFileSystem(), gw, "p", "m", Payload("x"));
    EXPECT_TRUE(base::Is(err, fgw::ErrInvalidName)) << err.Text();
    EXPECT_EQ(err.Text().rfind("failed to open fqueue: ", 0), 0u) << err.Text();
  }
  EXPECT_EQ(ReadFileOrDie(victim), "a log line\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outer.path()), {}), 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(gw), {}), 1);  // meta.json
}

// Whoever may write in a shared gateway directory could put a link at meta.json: a root run
// would rewrite the file it leads to in place. Neither a link nor a FIFO is opened; the
// index is replaced, and starts anew.
TEST_F(WriteMessageTest, IndexThatIsNoRegularFileIsReplacedNotWrittenThrough) {
  testing_support::TempDir elsewhere;
  const std::string victim = elsewhere.Join("victim.json");
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    ASSERT_TRUE(Write("first").ok());
    // A count that keeps its width would be rewritten in place.
    std::filesystem::copy_file(dir_.Join("meta.json"), victim, std::filesystem::copy_options::overwrite_existing);
    const std::string planted = ReadFileOrDie(victim);
    std::filesystem::remove(dir_.Join("meta.json"));
    if (fifo) {
      ASSERT_EQ(::mkfifo(dir_.Join("meta.json").c_str(), 0644), 0);
    } else {
      std::filesystem::create_symlink(victim, dir_.Join("meta.json"));
    }
    ASSERT_TRUE(Write("second").ok());
    EXPECT_EQ(ReadFileOrDie(victim), planted);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir_.Join("meta.json"))));
    EXPECT_EQ(Entry().ObjectsInFile, 1);
    EXPECT_EQ(Records(PathOf(Entry())), std::vector<std::string>{"second"});
  }
}

// A directory at meta.json would fail the commit's rename after the record was stored, and a
// producer's retry would store it again: the write fails before it stores anything.
TEST_F(WriteMessageTest, IndexThatIsADirectoryFailsBeforeTheRecordIsWritten) {
  ASSERT_TRUE(Write("first").ok());
  const std::string path = PathOf(Entry());
  std::filesystem::remove(dir_.Join("meta.json"));
  std::filesystem::create_directories(dir_.Join("meta.json/inside"));
  base::Error err = Write("second");
  EXPECT_EQ(err.Text(), "failed to open meta file: open " + dir_.Join("meta.json") + ": is a directory");
  EXPECT_EQ(Records(path), std::vector<std::string>{"first"});
  EXPECT_EQ(QueueFileCount(), 1u);
}

// A disk that fills up in the middle of a frame: the part that reached the file is cut off
// again, so the records after it stay readable, and the error says why. A write that is only
// cut short is taken up where it stopped.
TEST_F(WriteMessageTest, ShortWriteLeavesNoTornFrame) {
  ASSERT_TRUE(Write("first").ok());
  const std::string path = PathOf(Entry());
  {
    base::FaultyFileSystem fs(base::OsFileSystem());
    fs.ShortWriteNth(1, 4, base::PathError("write", path, ENOSPC));  // a count that keeps its width needs no room
    base::Error err = WriteMessage(fs, dir_.path(), "p", "m", Payload("torn"));
    EXPECT_EQ(err.Text(), "failed to write to log file: write " + path + ": no space left on device");
    EXPECT_EQ(Records(path), std::vector<std::string>{"first"});
  }
  {
    base::FaultyFileSystem fs(base::OsFileSystem());
    fs.ShortWriteNth(1, 4);
    ASSERT_TRUE(WriteMessage(fs, dir_.path(), "p", "m", Payload("resumed")).ok());
  }
  ASSERT_TRUE(Write("after").ok());
  EXPECT_EQ(Records(path), (std::vector<std::string>{"first", "resumed", "after"}));
  EXPECT_EQ(Entry().ObjectsInFile, 3);
}

// A run killed between its append and the index's rewrite, or in the middle of a large
// write, left more in the file than the index counts: the next write counts the whole frames
// that are there and cuts off a torn tail, so that its record is readable and counted.
TEST_F(WriteMessageTest, InterruptedAppendIsCountedAndItsTornTailCut) {
  auto frame = [](const std::string& payload) {
    base::StringWriter w;
    EXPECT_TRUE(fgw::WriteFqueueData(w, {}, payload).ok());
    return w.bytes();
  };
  struct Case {
    const char* name;
    std::string appended;                // after the two counted records
    std::vector<std::string> uncounted;  // the whole records in it
  } cases[] = {
      {"a record the index missed", frame("missed"), {"missed"}},
      {"a frame cut short", frame("whole") + frame("torn record").substr(0, 9), {"whole"}},
      {"a frame header cut short", std::string("~\0\0", 3), {}},
      {"zeros where a write was lost", std::string(64, '\0'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.Join("meta.json"));
    ASSERT_TRUE(Write("one").ok());
    ASSERT_TRUE(Write("two").ok());
    const std::string path = PathOf(Entry());
    WriteFileOrDie(path, ReadFileOrDie(path) + c.appended);
    ASSERT_TRUE(Write("next").ok());
    std::vector<std::string> want = {"one", "two"};
    want.insert(want.end(), c.uncounted.begin(), c.uncounted.end());
    want.push_back("next");
    EXPECT_EQ(Records(path), want);
    EXPECT_EQ(Entry().ObjectsInFile, static_cast<int64_t>(want.size()));
    ASSERT_TRUE(Write("after").ok());
    EXPECT_EQ(Entry().ObjectsInFile, static_cast<int64_t>(want.size()) + 1);
  }
}

// Bytes that no interrupted append leaves (a frame with a marker changed, a length beyond what
// any writer gives) may have whole records after them: the file keeps every byte, and the key
// goes on in a new file.
TEST_F(WriteMessageTest, DamagedFileIsKeptAndTheKeyMovesOn) {
  auto frame = [](const std::string& payload) {
    base::StringWriter w;
    EXPECT_TRUE(fgw::WriteFqueueData(w, {}, payload).ok());
    return w.bytes();
  };
  std::string marker_changed = frame("two");
  marker_changed[0] = '}';
  std::string too_long = frame("abc");
  const uint32_t length = fgw::MaxDataSize + 1;
  for (int i = 0; i < 4; ++i) too_long[static_cast<size_t>(1 + i)] = static_cast<char>(length >> (24 - 8 * i));
  struct Case {
    const char* name;
    std::string appended;  // after the counted record
  } cases[] = {
      {"a marker changed", marker_changed + frame("three") + frame("four")},
      {"a length of MaxDataSize + 1", too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.Join("meta.json"));
    ASSERT_TRUE(Write("one").ok());
    const MetaEntry damaged = Entry();
    const std::string bytes = ReadFileOrDie(PathOf(damaged)) + c.appended;
    WriteFileOrDie(PathOf(damaged), bytes);
    ASSERT_TRUE(Write("next").ok());
    EXPECT_EQ(ReadFileOrDie(PathOf(damaged)), bytes);
    EXPECT_NE(Entry().FileName, damaged.FileName);
    EXPECT_EQ(Entry().ObjectsInFile, 1);
    EXPECT_EQ(Records(PathOf(Entry())), std::vector<std::string>{"next"});
  }
}

// An index that reached the disk before the records it counts: the file is too short for the
// count, which is corrected from what the file holds.
TEST_F(WriteMessageTest, CountAheadOfTheFileIsCorrected) {
  ASSERT_TRUE(Write("one").ok());
  ASSERT_TRUE(Write("two").ok());
  const MetaEntry entry = Entry();
  SetEntry({entry.FileName, 50, entry.CreationTime});
  markCounted(base::OsFileSystem(), dir_.path(), Entry());
  ASSERT_TRUE(Write("three").ok());
  EXPECT_EQ(Records(PathOf(entry)), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(Entry().ObjectsInFile, 3);
}

// An index 999 behind a file that a killed run filled: the next record starts a new file.
TEST_F(WriteMessageTest, InterruptedAppendThatFilledTheFileStartsANewOne) {
  ASSERT_TRUE(Write("0").ok());
  const MetaEntry first = Entry();
  base::StringWriter frames;
  for (int i = 1; i < 1000; ++i) ASSERT_TRUE(fgw::WriteFqueueData(frames, {}, std::to_string(i)).ok());
  WriteFileOrDie(PathOf(first), ReadFileOrDie(PathOf(first)) + frames.bytes());
  ASSERT_TRUE(Write("new").ok());
  EXPECT_EQ(Records(PathOf(first)).size(), 1000u);
  EXPECT_NE(Entry().FileName, first.FileName);
  EXPECT_EQ(Records(PathOf(Entry())), std::vector<std::string>{"new"});
}

// A run killed while it created a file left a temporary one under a random name: an hour
// on, it is removed; nothing else is.
TEST_F(WriteMessageTest, StaleTemporariesOfTheGatewayAreRemoved) {
  const int64_t now = nowUnix();
  struct Case {
    const char* name;
    int64_t age;
    bool removed;
  } cases[] = {
      {"p.kovrinx_gw.m.0b9d3f4e-7c1a-4d2b-9e8f-1a2b3c4d5e6f.log_tmp", 3600, true},
      {"p.kovrinx_gw.m.1b9d3f4e-7c1a-4d2b-9e8f-1a2b3c4d5e6f.log_tmp", 3500, false},
      {"meta.json_tmp.2b9d3f4e-7c1a-4d2b-9e8f-1a2b3c4d5e6f", 7200, true},
      {"p.kovrinx_gw.m.3b9d3f4e-7c1a-4d2b-9e8f-1a2b3c4d5e6f.log", 7200, false},
      {"p.elsewhere.m.4b9d3f4e-7c1a-4d2b-9e8f-1a2b3c4d5e6f.log_tmp", 7200, false},
      {"notes.log_tmp", 7200, false},
  };
  for (const Case& c : cases) {
    WriteFileOrDie(dir_.Join(c.name), "");
    ASSERT_FALSE(base::OsFileSystem().SetModTime(dir_.Join(c.name), now - c.age));
  }
  removeStaleTemporaries(base::OsFileSystem(), dir_.path(), now);
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir_.Join(c.name)), !c.removed) << c.name;
}

// Listing a directory of 100,000 queue files cost a new file more than making it: the sweep
// runs once in kSweepEverySeconds, timed by the lock file, and a time ahead of the clock does
// not put it off.
TEST_F(WriteMessageTest, TheSweepRunsOncePerIntervalTimedByTheLockFile) {
  const int64_t now = nowUnix();
  const std::string stale = dir_.Join("p.kovrinx_gw.m.0b9d3f4e-7c1a-4d2b-9e8f-1a2b3c4d5e6f.log_tmp");
  const std::string lock = dir_.Join(kLockFileName);
  const struct {
    const char* what;
    std::optional<int64_t> lock_age;
    bool swept;
  } cases[] = {
      {"no lock file", std::nullopt, true},
      {"swept a moment ago", 10, false},
      {"swept a second short of the interval ago", kSweepEverySeconds - 1, false},
      {"swept the interval ago", kSweepEverySeconds, true},
      {"lock file time ahead of the clock", -3600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(lock);
    if (c.lock_age) {
      WriteFileOrDie(lock, "");
      ASSERT_FALSE(base::OsFileSystem().SetModTime(lock, now - *c.lock_age));
    }
    WriteFileOrDie(stale, "");
    ASSERT_FALSE(base::OsFileSystem().SetModTime(stale, now - 7200));
    removeStaleTemporaries(base::OsFileSystem(), dir_.path(), now);
    EXPECT_EQ(std::filesystem::exists(stale), !c.swept);
    if (!c.lock_age) continue;
    auto info = base::OsFileSystem().Stat(lock);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->mtime_unix, c.swept ? now : now - *c.lock_age);
  }
}

// Every filesystem call of one write fails in turn: the write is not acknowledged, the
// index still reads and what was acknowledged before is still there.
TEST_F(WriteMessageTest, EachFailingCallLeavesAReadableIndex) {
  ASSERT_TRUE(Write("kept").ok());
  const std::string kept_file = PathOf(Entry());
  for (bool new_file : {false, true}) {
    base::FaultyFileSystem probe(base::OsFileSystem());
    if (new_file) SetEntry({Entry().FileName, 1000, 1});
    ASSERT_TRUE(WriteMessage(probe, dir_.path(), "p", "m", Payload("probe")).ok());
    for (base::FsOp op : base::kAllFsOps) {
      for (int n = 1; n <= probe.Calls(op); ++n) {
        SCOPED_TRACE(base::Sprintf("%s call %d (new file: %v)", base::FsOpName(op), n, new_file));
        if (new_file) SetEntry({Entry().FileName, 1000, 1});
        const MetaFile before = Meta();
        base::FaultyFileSystem fs(base::OsFileSystem());
        fs.FailNth(op, n);
        base::Error err = WriteMessage(fs, dir_.path(), "p", "m", Payload("faulty"));
        // Closing a finished file cannot lose its data, and the index's owner is given only as
        // far as the process may.
        const bool ignored = op == base::FsOp::kClose || op == base::FsOp::kChown;
        if (!ignored) {
          EXPECT_FALSE(err.ok());
        }
        MetaFile after = Meta();
        if (err) {
          EXPECT_EQ(after.Files.at("p.m").FileName, before.Files.at("p.m").FileName);
        }
        EXPECT_EQ(Records(kept_file).front(), "kept");
      }
    }
  }
}

}  // namespace
}  // namespace dropslot
