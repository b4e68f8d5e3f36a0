#include "faultrelay/monitored_command.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "testing/child_deadline.h"

namespace faultrelay {
namespace {

using namespace std::chrono_literals;

// A command that ends as told, after its run has been marked.
class FakeCommand : public Command {
 public:
  explicit FakeCommand(ExecResult result) : result_(std::move(result)) {}
  ExecResult Execute(base::Writer&, base::Writer&) override {
    std::lock_guard lock(mu);
    ran = true;
    changed.notify_all();
    return result_;
  }
  std::string String() const override { return "[\"fake\"]"; }

  std::mutex mu;
  std::condition_variable changed;
  bool ran = false;

 private:
  ExecResult result_;
};

struct Sent {
  sentry::CheckIn check_in;
  bool command_had_run;
};

class MonitoredCommandTest : public ::testing::Test {
 protected:
  // Holds the in_progress check-in back until the command has run (or the deadline): sent in
  // the command's way, it would wait for ever.
  std::vector<Sent> Run(ExecResult result, std::optional<sentry::MonitorConfig> config = std::nullopt) {
    FakeCommand command(std::move(result));
    std::vector<Sent> sent;
    CheckInSender send = [&](const sentry::CheckIn& c) {
      std::unique_lock lock(command.mu);
      if (c.status == "in_progress") {
        command.changed.wait_for(lock, testing_support::kChildDeadline, [&] { return command.ran; });
      }
      sent.push_back({c, command.ran});
    };
    MonitoredCommand monitored(command, "nightly", std::move(config), send);
    base::StringWriter out, err;
    ExecResult got = monitored.Execute(out, err);
    EXPECT_EQ(got.code, result_code_);
    return sent;
  }

  int result_code_ = 0;
};

TEST_F(MonitoredCommandTest, StartGoesAlongsideTheRunAndTheEndFollowsWithItsDuration) {
  struct Case {
    ExecResult result;
    const char* status;
  } cases[] = {
      {{.code = 0, .err = {}, .timed_out = false, .status = {}, .core_dumped = false, .duration = 1500ms}, "ok"},
      {{.code = 3,
        .err = base::Error::New("exit status 3"),
        .timed_out = false,
        .status = {},
        .core_dumped = false,
        .duration = 250ms},
       "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    result_code_ = c.result.code;
    auto sent = Run(c.result, sentry::MonitorConfig{.crontab = "0 3 * * *", .checkin_margin = 5, .max_runtime = {}});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].check_in.status, "in_progress");
    EXPECT_TRUE(sent[0].command_had_run) << "the command waited for the in_progress check-in";
    EXPECT_FALSE(sent[0].check_in.duration.has_value());
    EXPECT_EQ(sent[1].check_in.status, c.status);
    EXPECT_EQ(sent[1].check_in.check_in_id, sent[0].check_in.check_in_id);
    EXPECT_EQ(sent[1].check_in.check_in_id.size(), 32u);
    EXPECT_EQ(sent[1].check_in.duration, std::chrono::duration<double>(c.result.duration).count());
    for (const Sent& s : sent) {
      EXPECT_EQ(s.check_in.monitor_slug, "nightly");
      ASSERT_TRUE(s.check_in.monitor_config.has_value());
      EXPECT_EQ(s.check_in.monitor_config->crontab, "0 3 * * *");
    }
  }
}

}  // namespace
}  // namespace faultrelay
