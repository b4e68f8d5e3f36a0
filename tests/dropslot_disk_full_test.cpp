// The gateway on a disk that fills up: a real tmpfs of a few pages as the gateway directory.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "base/base64.h"
#include "testing/queue_files.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::RunProcess;

class DiskFullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 96k tmpfs is mounted over the test's temporary directory. Mounting needs privileges, so
    // the test is skipped without them.
    if (::mount("tmpfs", gw_.c_str(), "tmpfs", 0, "size=96k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    // This is set only after a successful mount, so TearDown unmounts only what it mounted.
    mounted_ = true;
    // Room that is given back later, when the test frees space.
    testing_support::WriteFileOrDie(gw_ + "/filler", std::string(32 << 10, 'f'));
  }
  void TearDown() override {
    // MNT_DETACH detaches the mount even while it is busy. TearDown runs before tmp_'s destructor
    // removes the directory beneath it.
    if (mounted_) ::umount2(gw_.c_str(), MNT_DETACH);
  }

  int Send(const std::string& payload) {
    return RunProcess({DROPSLOT_BIN, "send", "-method", "m", "-producer", "p"}, Env(), base::EncodeBase64(payload))
        .exit_code;
  }
  int SendMany(int first, int n) {
    std::string batch = "[";
    for (int i = 0; i < n; ++i) {
      // Each element goes to method "b" and carries i = first + k and a 700-byte pad, so a batch
      // of three needs over 2k.
      batch += (i ? "," : "") + std::string("{\"method\":\"b\",\"data\":{\"i\":") + std::to_string(first + i) +
               ",\"pad\":\"" + std::string(700, 'x') + "\"}}";
    }
    return RunProcess({DROPSLOT_BIN, "send-many", "-producer", "p"}, Env(), base::EncodeBase64(batch + "]")).exit_code;
  }
  std::vector<std::string> Env() { return {"KRX_MESSAGE_GATEWAY_DIR=" + gw_}; }

  // Every queue file reads to its end, every acknowledged record is there, and the index's
  // counts match the files.
  void CheckGateway(const std::set<std::string>& acknowledged) {
    auto files = testing_support::ReadQueueDirectory(gw_);
    std::set<std::string> present;
    for (const auto& [name, records] : files) {
      // A record's id is the text before '|'. A batch record has no '|', so it is inserted whole
      // and matches no acknowledged id.
      for (const auto& r : records) present.insert(r.substr(0, r.find('|')));
    }
    for (const auto& id : acknowledged) EXPECT_TRUE(present.count(id)) << "lost " << id;
    // Here .files is read as an object, which to_entries turns into name and count pairs.
    auto meta =
        RunProcess({"/usr/bin/jq", "-r", ".files | to_entries[] | \"\\(.value.file_name) \\(.value.objects_in_file)\"",
                    gw_ + "/meta.json"});
    ASSERT_EQ(meta.exit_code, 0) << "meta.json does not parse: " << meta.err;
    std::istringstream lines(meta.out);
    std::string name;
    size_t count;
    while (lines >> name >> count) EXPECT_EQ(files[name].size(), count) << name;
  }

  testing_support::TempDir tmp_;
  std::string gw_ = tmp_.path();
  bool mounted_ = false;
};

TEST_F(DiskFullTest, FailedWritesLoseNothingAndSpaceFreedIsUsedAgain) {
  std::set<std::string> acknowledged;
  int failures = 0;
  // Sends stop after five failures or 500 attempts. With records of 900 bytes and more, and the
  // filler holding 32k of the 96k, the disk fills long before that.
  for (int i = 0; failures < 5 && i < 500; ++i) {
    std::string id = "s" + std::to_string(i);
    int code = Send(id + "|" + std::string(900, 'x'));
    // Only 0 or 1 gets past this check, so adding the code counts the failures.
    ASSERT_TRUE(code == 0 || code == 1) << code;
    if (code == 0) acknowledged.insert(id);
    failures += code;
  }
  // The batches arrive on a full disk and may either succeed or fail. Only their exit codes are
  // checked.
  for (int i = 0; i < 5; ++i) {
    int code = SendMany(1000 + 3 * i, 3);
    ASSERT_TRUE(code == 0 || code == 1);
  }
  ASSERT_GT(failures, 0) << "the disk never filled up";
  ASSERT_GT(acknowledged.size(), 0u);
  CheckGateway(acknowledged);

  // Removing the filler frees 32k.
  std::filesystem::remove(gw_ + "/filler");
  std::string before = testing_support::ReadFileOrDie(gw_ + "/meta.json");
  ASSERT_EQ(Send("again|x"), 0);
  acknowledged.insert("again");
  CheckGateway(acknowledged);
  // The same current file took the new record.
  std::string after = testing_support::ReadFileOrDie(gw_ + "/meta.json");
  auto file_of = [](const std::string& meta) {
    size_t at = meta.find("\"p.m\"");
    // The 14 is the length of the text "file_name": " so the result is the first file name after
    // the key "p.m".
    size_t name = meta.find("\"file_name\": \"", at) + 14;
    return meta.substr(name, meta.find('"', name) - name);
  };
  // The record went into the file that was current before the disk filled up, not into a new one.
  EXPECT_EQ(file_of(after), file_of(before));
}

}  // namespace
