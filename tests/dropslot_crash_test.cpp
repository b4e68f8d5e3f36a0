// The gateway killed at each of its system calls in turn (see testing/crash_points.h), in the
// states where a crash can do harm: a gateway directory yet to be made, a current file to
// append to, a full one to replace, and batches over several methods at once. After every
// kill the records acknowledged before are there exactly once, the killed run's at most
// once, every queue file reads to a clean end, and the next message is taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>

#include "base/base64.h"
#include "testing/crash_points.h"
#include "testing/queue_files.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::RunProcess;

// One dropslot run and the ids of the records it carries, each record {"id":"..."}.
struct GatewayRun {
  std::vector<std::string> argv;
  std::string input;
  std::vector<std::string> ids;
};

std::string Record(const std::string& id) { return "{\"id\":\"" + id + "\"}"; }

GatewayRun Send(const std::string& method, const std::string& id) {
  return {{DROPSLOT_BIN, "send", "-method", method, "-producer", "p"}, base::EncodeBase64(Record(id)), {id}};
}

// A batch of (method, id) messages.
GatewayRun SendMany(const std::vector<std::pair<std::string, std::string>>& messages) {
  GatewayRun run{{DROPSLOT_BIN, "send-many", "-producer", "p"}, "", {}};
  std::string batch = "[";
  for (const auto& [method, id] : messages) {
    if (batch.size() > 1) batch += ',';
    batch += "{\"method\":\"" + method + "\",\"data\":" + Record(id) + "}";
    run.ids.push_back(id);
  }
  run.input = base::EncodeBase64(batch + "]");
  return run;
}

// A batch of n messages for one method, ids prefix0 to prefix<n-1>.
GatewayRun SendMany(const std::string& method, int n, const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> messages;
  for (int i = 0; i < n; ++i) messages.emplace_back(method, prefix + std::to_string(i));
  return SendMany(messages);
}

class DropslotCrashTest : public ::testing::Test {
 protected:
  std::vector<std::string> Env(const std::string& gw) { return {"KRX_MESSAGE_GATEWAY_DIR=" + gw}; }

  // Runs each of setup into the prepared directory that every crash starts from.
  void Prepare(const std::vector<GatewayRun>& setup) {
    for (const GatewayRun& run : setup) {
      auto r = RunProcess(run.argv, Env(prepared_), run.input);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      acknowledged_.insert(acknowledged_.end(), run.ids.begin(), run.ids.end());
    }
  }

  // How often each id is recorded in the queue files of gw.
  std::map<std::string, int> RecordedIds(const std::string& gw) {
    std::map<std::string, int> seen;
    if (!std::filesystem::exists(gw)) return seen;
    for (const auto& [name, payloads] : testing_support::ReadQueueDirectory(gw)) {
      for (const std::string& p : payloads) {
        const size_t at = p.find("\"id\":\"") + 6;
        ++seen[p.substr(at, p.find('"', at) - at)];
      }
    }
    return seen;
  }

  // The prepared records exactly once, the ids of run at most once (exactly once when
  // acknowledged).
  void ExpectRecords(const std::string& gw, const GatewayRun& run, bool acknowledged) {
    auto seen = RecordedIds(gw);
    for (const std::string& id : acknowledged_) EXPECT_EQ(seen[id], 1) << "prepared record " << id;
    for (const std::string& id : run.ids) {
      if (acknowledged) {
        EXPECT_EQ(seen[id], 1) << "acknowledged record " << id;
      } else {
        EXPECT_LE(seen[id], 1) << "record " << id << " of the killed run";
      }
    }
  }

  // meta.json parses and each file it names holds exactly the records it counts: a count
  // behind its file would let the file grow past its 1000 records.
  void ExpectIndexCountsEveryFile(const std::string& gw) {
    auto meta =
        RunProcess({"/usr/bin/jq", "-r", ".files[] | \"\\(.file_name) \\(.objects_in_file)\"", gw + "/meta.json"});
    ASSERT_EQ(meta.exit_code, 0) << "meta.json: " << meta.err;
    auto files = testing_support::ReadQueueDirectory(gw);
    std::istringstream lines(meta.out);
    std::string name;
    size_t count;
    while (lines >> name >> count) EXPECT_EQ(files[name].size(), count) << name;
  }

  // Kills run at each of its calls in turn, each time in a fresh copy of the prepared
  // directory, checks what the crash left, and sends next there.
  void KillAtEveryCall(const GatewayRun& run, const GatewayRun& next) {
    const std::string gw = tmp_.Join("gw");
    auto Reset = [&] {
      std::filesystem::remove_all(gw);
      if (std::filesystem::exists(prepared_))
        std::filesystem::copy(prepared_, gw, std::filesystem::copy_options::recursive);
    };
    Reset();
    const auto reference = testing_support::RunKilledAt(0, gw, run.argv, Env(gw), run.input);
    ASSERT_EQ(reference.result.exit_code, 0) << reference.result.err;
    const size_t points = reference.calls.size();
    ASSERT_GT(points, 5u) << "too few calls counted to show anything";

    size_t killed_runs = 0;
    for (size_t point = 1; point <= points; ++point) {
      SCOPED_TRACE("killed at call " + std::to_string(point) + " of " + std::to_string(points) + " (" +
                   reference.calls[point - 1] + ")");
      Reset();
      const auto killed = testing_support::RunKilledAt(static_cast<int>(point), gw, run.argv, Env(gw), run.input);
      // A batch's threads may come in another order and make one call fewer than before.
      ASSERT_TRUE(killed.result.exit_code == 137 || killed.result.exit_code == 0) << killed.result.err;
      const bool acknowledged = killed.result.exit_code == 0;
      killed_runs += !acknowledged;
      ExpectRecords(gw, run, acknowledged);

      auto r = RunProcess(next.argv, Env(gw), next.input);
      ASSERT_EQ(r.exit_code, 0) << "the next message was refused: " << r.err;
      ExpectRecords(gw, run, acknowledged);
      for (const std::string& id : next.ids) EXPECT_EQ(RecordedIds(gw)[id], 1) << "next record " << id;
      ExpectIndexCountsEveryFile(gw);
      if (HasFailure()) return;  // the first crash point that goes wrong says enough
    }
    EXPECT_GT(killed_runs, 0u) << "no run was killed";
    std::cout << points << " crash points, " << killed_runs << " runs killed\n";
  }

  testing_support::TempDir tmp_;
  std::string prepared_ = tmp_.Join("prepared");
  std::vector<std::string> acknowledged_;
};

TEST_F(DropslotCrashTest, SendIntoANewDirectory) { KillAtEveryCall(Send("m", "killed"), Send("m", "next")); }

TEST_F(DropslotCrashTest, SendAppendingToTheCurrentFile) {
  Prepare({Send("m", "first"), Send("m", "second")});
  KillAtEveryCall(Send("m", "killed"), Send("m", "next"));
}

TEST_F(DropslotCrashTest, SendReplacingAFullFile) {
  Prepare({SendMany("m", 1000, "full")});
  KillAtEveryCall(Send("m", "killed"), Send("m", "next"));
}

TEST_F(DropslotCrashTest, BatchIntoANewDirectory) {
  KillAtEveryCall(SendMany({{"a", "killed-a0"}, {"b", "killed-b0"}, {"a", "killed-a1"}, {"c", "killed-c0"}}),
                  SendMany({{"a", "next-a"}, {"c", "next-c"}}));
}

// One method's file fills up inside the batch, another is appended to, a third is new.
TEST_F(DropslotCrashTest, BatchFillingAFileAndAppending) {
  Prepare({SendMany("a", 999, "full"), Send("b", "b-first")});
  KillAtEveryCall(SendMany({{"a", "killed-a0"}, {"b", "killed-b0"}, {"a", "killed-a1"}, {"c", "killed-c0"}}),
                  SendMany({{"a", "next-a"}, {"b", "next-b"}}));
}

}  // namespace
