// What a write puts on stable storage before it is acknowledged, and in which order: the
// filesystem calls of whole sends, recorded, against the rules a power loss holds them to.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs/filesystem_wrapper.h"
#include "base/path.h"
#include "dropslot/batch_write.h"
#include "dropslot/meta.h"
#include "dropslot/single_write.h"
#include "testing/queue_files.h"
#include "testing/temp_dir.h"

namespace dropslot {
namespace {

// The calls that decide what a power loss keeps, in the order they were made: "write P",
// "sync P", "truncate P", "rename A B", "remove P", "syncdir D", "mtime P", by base name. A
// batch's groups make their calls from threads of their own.
class RecordingFileSystem : public base::FileSystemWrapper {
 public:
  RecordingFileSystem() : FileSystemWrapper(base::OsFileSystem()) {}

  std::vector<std::string> log;  // read once the writes have ended

  void Record(std::string call) {
    std::lock_guard<std::mutex> hold(mutex_);
    log.push_back(std::move(call));
  }

  [[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> OpenFile(const std::string& path, int flags,
                                                                                 uint32_t mode) override {
    auto file = target().OpenFile(path, flags, mode);
    if (!file) return file;
    return std::make_unique<RecordingFile>(std::move(*file), *this);
  }
  base::Error Rename(const std::string& from, const std::string& to) override {
    Record("rename " + base::BaseName(from) + " " + base::BaseName(to));
    return target().Rename(from, to);
  }
  base::Error Remove(const std::string& path) override {
    Record("remove " + base::BaseName(path));
    return target().Remove(path);
  }
  base::Error SyncDir(const std::string& path) override {
    Record("syncdir " + base::BaseName(path));
    return target().SyncDir(path);
  }
  base::Error SetModTime(const std::string& path, int64_t mtime_unix) override {
    Record("mtime " + base::BaseName(path));
    return target().SetModTime(path, mtime_unix);
  }

 private:
  class RecordingFile : public base::FileWrapper {
   public:
    RecordingFile(std::unique_ptr<base::File> target, RecordingFileSystem& fs)
        : FileWrapper(std::move(target)), fs_(fs), name_(base::BaseName(Path())) {}
    base::IoResult Write(std::string_view data) override {
      fs_.Record("write " + name_);
      return target().Write(data);
    }
    base::Error Sync() override {
      fs_.Record("sync " + name_);
      return target().Sync();
    }
    base::Error Truncate(int64_t size) override {
      fs_.Record("truncate " + name_);
      return target().Truncate(size);
    }

   private:
    RecordingFileSystem& fs_;
    std::string name_;
  };

  std::mutex mutex_;
};

// Holds the calls of one acknowledged write to what a power loss at any moment after it needs:
// every file written and kept is synced after its last write, before the rename that names it or the
// index that counts it; every rename is followed by a sync of the directory; and the marks that
// spare the next run its recount come after all of that.
void ExpectDurableBeforeAcknowledged(const std::vector<std::string>& log) {
  SCOPED_TRACE(::testing::PrintToString(log));
  auto last = [&](const std::string& call) {
    auto it = std::find(log.rbegin(), log.rend(), call);
    return it == log.rend() ? -1 : static_cast<int>(log.rend() - it) - 1;
  };
  int index_committed = -1;  // the last call that makes the new index visible
  int durable_until = -1;    // the last sync of any kind
  for (size_t i = 0; i < log.size(); ++i) {
    const std::string& call = log[i];
    if (call.starts_with("sync")) durable_until = static_cast<int>(i);
    if (call == "write meta.json" || call.starts_with("rename meta.json_tmp")) index_committed = static_cast<int>(i);
  }
  ASSERT_GE(index_committed, 0) << "the index was not written";
  for (size_t i = 0; i < log.size(); ++i) {
    const std::string& call = log[i];
    if (call.starts_with("write ") || call.starts_with("truncate ")) {
      const std::string name = call.substr(call.find(' ') + 1);
      if (last("remove " + name) > static_cast<int>(i)) continue;  // a reservation given up
      const int synced = last("sync " + name);
      EXPECT_GT(synced, static_cast<int>(i)) << call << " is never synced";
      if (name.ends_with(".log") || name.ends_with(".log_tmp")) {
        EXPECT_LT(synced, index_committed) << name << " is synced after the index counts it";
      }
    }
    if (call.starts_with("rename ")) {
      const bool dir_synced = std::any_of(log.begin() + static_cast<std::ptrdiff_t>(i), log.end(),
                                          [](const std::string& c) { return c.starts_with("syncdir "); });
      EXPECT_TRUE(dir_synced) << call << " is not followed by a sync of the directory";
    }
    // .lock's time says when the folder was last swept for temporaries, and vouches for no data.
    if (call.starts_with("mtime ") && call != "mtime .lock") {
      EXPECT_GT(static_cast<int>(i), durable_until) << call << " before what it vouches for is synced";
    }
  }
}

class DurabilityTest : public ::testing::Test {
 protected:
  std::vector<std::string> Send(std::string_view payload) {
    RecordingFileSystem fs;
    base::BigBuffer bytes;
    bytes.Append(payload);
    EXPECT_TRUE(WriteMessage(fs, dir_.path(), "p", "m", std::move(bytes)).ok());
    return fs.log;
  }
  std::vector<std::string> SendMany(std::string_view batch) {
    RecordingFileSystem fs;
    base::BigBuffer bytes;
    bytes.Append(batch);
    EXPECT_TRUE(WriteMessages(fs, dir_.path(), "p", bytes).ok());
    return fs.log;
  }

  testing_support::TempDir dir_;
};

TEST_F(DurabilityTest, SingleSendsSyncWhatTheyWriteBeforeTheyAreAcknowledged) {
  ExpectDurableBeforeAcknowledged(Send("first"));  // a new file and a new index
  const std::vector<std::string> reuse = Send("second");
  ExpectDurableBeforeAcknowledged(reuse);
  // Reusing a counted file with an index rewritten in place needs one sync per file and no
  // directory sync.
  EXPECT_EQ(std::count_if(reuse.begin(), reuse.end(), [](const std::string& c) { return c.starts_with("sync"); }), 2)
      << ::testing::PrintToString(reuse);
}

TEST_F(DurabilityTest, BatchesSyncEachFileOnceBeforeTheyAreAcknowledged) {
  std::string batch = "[";
  for (int i = 0; i < 2500; ++i)
    batch += std::string(i ? "," : "") + R"({"method":")" + "ab"[i % 2] + R"(","data":{}})";
  batch += "]";
  const std::vector<std::string> log = SendMany(batch);
  ExpectDurableBeforeAcknowledged(log);
  // Two methods of 1250 records: two files each, each synced once; the index once; the
  // directory once.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& c) { return c.starts_with("sync "); }),
            4 + 4 + 1)  // the queue files' temporaries, their records, the index
      << ::testing::PrintToString(log);
  EXPECT_EQ(std::count(log.begin(), log.end(), "syncdir " + base::BaseName(dir_.path())), 1);
  ExpectDurableBeforeAcknowledged(SendMany(R"([{"method":"a","data":{}}])"));
}

}  // namespace
}  // namespace dropslot
