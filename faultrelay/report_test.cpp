#include "faultrelay/report.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "faultrelay/kept_output.h"
#include "faultrelay/testing/recording_hub.h"
#include "testing/failing_writer.h"
#include "testing/temp_dir.h"

namespace faultrelay {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// A command that writes given output in given pieces and ends as told.
class ScriptedCommand : public Command {
 public:
  ScriptedCommand(std::vector<std::string> out, std::vector<std::string> err, int code, base::Error error)
      : out_(std::move(out)), err_(std::move(err)), code_(code), error_(std::move(error)) {}
  ExecResult Execute(base::Writer& stdoutWriter, base::Writer& stderrWriter) override {
    for (const auto& piece : out_) EXPECT_TRUE(base::WriteAll(stdoutWriter, piece).ok());
    for (const auto& piece : err_) EXPECT_TRUE(base::WriteAll(stderrWriter, piece).ok());
    return {code_, error_};
  }
  std::string String() const override { return "[\"scripted\"]"; }

 private:
  std::vector<std::string> out_, err_;
  int code_;
  base::Error error_;
};

// A stream that takes at most three bytes a call and says nothing of the rest.
class TrickleWriter : public base::Writer {
 public:
  base::IoResult Write(std::string_view data) override {
    data = data.substr(0, 3);
    bytes.append(data);
    return {data.size(), {}};
  }
  std::string bytes;
};

class ReportErrorCommandTest : public ::testing::Test {
 protected:
  int Run(Command& command) {
    ReportErrorCommand report{hub_, client_, command, out_, err_};
    return report.Run();
  }

  RecordingClient client_;
  RecordingHub hub_;
  base::StringWriter out_, err_;
};

TEST_F(ReportErrorCommandTest, SuccessPassesOutputThroughAndSendsNothing) {
  ScriptedCommand command({"out 1\n", "out 2\n"}, {"warning\n"}, 0, {});
  EXPECT_EQ(Run(command), 0);
  EXPECT_EQ(out_.bytes(), "out 1\nout 2\n");
  EXPECT_EQ(err_.bytes(), "warning\n");
  EXPECT_THAT(hub_.captured, IsEmpty());
}

TEST_F(ReportErrorCommandTest, FailureSendsOneEventWithTheOutput) {
  Subprocess command("sh", {"-c", "echo partial; echo 'it broke' >&2; exit 3"});
  EXPECT_EQ(Run(command), 3);
  EXPECT_EQ(out_.bytes(), "partial\n");
  EXPECT_EQ(err_.bytes(), "it broke\n");
  ASSERT_EQ(hub_.captured.size(), 1u);
  const Event& event = hub_.captured[0];
  EXPECT_EQ(event.message,
            "Command [\"sh\" \"-c\" \"echo partial; echo 'it broke' >&2; exit 3\"] returned non-zero code 3,\n"
            "\t\tStderr: it broke\n\n");
  EXPECT_EQ(event.level, "error");
  EXPECT_THAT(event.extra, UnorderedElementsAre(Pair("stdout", "partial\n"), Pair("stderr", "it broke\n")));
  EXPECT_THAT(event.tags, UnorderedElementsAre(Pair("ended", "exit"), Pair("exit_code", "3"),
                                               Pair("duration_seconds", MatchesRegex("[0-9]+\\.[0-9]{3}"))));
}

TEST_F(ReportErrorCommandTest, HowTheCommandEndedIsTagged) {
  struct Case {
    std::string script;
    std::map<std::string, std::string> tags;  // besides the duration
  } cases[] = {
      {"kill -KILL $$", {{"ended", "signal"}, {"signal", "SIGKILL"}, {"core_dumped", "false"}}},
      // No core file is left in the working directory, whatever the host would do.
      {"ulimit -c 0; kill -SEGV $$", {{"ended", "signal"}, {"signal", "SIGSEGV"}, {"core_dumped", "false"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    hub_.captured.clear();
    Subprocess command("sh", {"-c", c.script});
    Run(command);
    ASSERT_EQ(hub_.captured.size(), 1u);
    std::map<std::string, std::string> tags = hub_.captured[0].tags;
    EXPECT_EQ(tags.erase("duration_seconds"), 1u);
    for (const auto& [key, value] : c.tags) EXPECT_EQ(tags[key], value) << key;
  }
  Subprocess missing("no-such-command-here", {});
  hub_.captured.clear();
  Run(missing);
  ASSERT_EQ(hub_.captured.size(), 1u);
  EXPECT_EQ(hub_.captured[0].tags.at("ended"), "not started");
}

TEST_F(ReportErrorCommandTest, CommandNotFoundIsSaidAndReportedWithCodeOne) {
  Subprocess command("no-such-command-here", {"arg"});
  EXPECT_EQ(Run(command), 1);
  const std::string said = "faultrelay: start no-such-command-here: no such file or directory\n";
  EXPECT_EQ(err_.bytes(), said);
  ASSERT_EQ(hub_.captured.size(), 1u);
  EXPECT_EQ(hub_.captured[0].message,
            "Command [\"no-such-command-here\" \"arg\"] returned non-zero code 1,\n\t\tStderr: " + said + "\n");
  EXPECT_THAT(hub_.captured[0].extra, UnorderedElementsAre(Pair("stdout", ""), Pair("stderr", said)));
}

TEST_F(ReportErrorCommandTest, StreamsIntoOneOpenFileKeepTheirOrderInTheFileAndTheReport) {
  testing_support::TempDir dir;
  const std::string path = dir.Join("log");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  base::FdWriter out(fd), err(dup);
  Subprocess command("sh", {"-c", "for i in 1 2 3; do echo out$i; echo err$i >&2; done; exit 1"});
  ReportErrorCommand report{hub_, client_, command, out, err};
  EXPECT_EQ(report.Run(), 1);
  ::close(fd);
  ::close(dup);
  const std::string in_order = "out1\nerr1\nout2\nerr2\nout3\nerr3\n";
  EXPECT_EQ(testing_support::ReadFileOrDie(path), in_order);
  ASSERT_EQ(hub_.captured.size(), 1u);
  EXPECT_THAT(hub_.captured[0].message, ::testing::EndsWith("Stderr: " + in_order + "\n"));
  EXPECT_THAT(hub_.captured[0].extra, UnorderedElementsAre(Pair("output", in_order)));
}

TEST_F(ReportErrorCommandTest, OutputThatCouldNotBePassedOnIsStillReported) {
  testing_support::FailingWriter refusing(base::Error::New("write: broken pipe"));
  Subprocess command("sh", {"-c", "echo kept"});
  ReportErrorCommand report{hub_, client_, command, refusing, err_};
  EXPECT_EQ(report.Run(), 1);
  ASSERT_EQ(hub_.captured.size(), 1u);
  EXPECT_EQ(hub_.captured[0].extra.at("stdout"), "kept\n");
}

// The caller's stream fails at once (a full disk): the command still runs to its own end, and
// the event keeps all it wrote, far more than a pipe holds.
TEST_F(ReportErrorCommandTest, StreamThatCannotBeWrittenLeavesTheCommandItsFate) {
  testing_support::FailingWriter refusing(base::Error::New("write: no space left on device"));
  Subprocess command("sh", {"-c", "seq 20000; exit 3"});
  ReportErrorCommand report{hub_, client_, command, refusing, err_};
  EXPECT_EQ(report.Run(), 3);
  ASSERT_EQ(hub_.captured.size(), 1u);
  std::string kept;
  for (const auto& [key, chunk] : hub_.captured[0].extra) {
    if (key.starts_with("stdout")) kept += chunk;
  }
  EXPECT_EQ(kept.size(), 108894u);
  EXPECT_TRUE(kept.ends_with("\n19999\n20000\n"));
}

TEST_F(ReportErrorCommandTest, ShortWritesOfTheStreamAreFinishedAndKeptOnce) {
  TrickleWriter trickle;
  ScriptedCommand command({"hello, world\n"}, {}, 1, base::Error::New("exit status 1"));
  ReportErrorCommand report{hub_, client_, command, trickle, err_};
  EXPECT_EQ(report.Run(), 1);
  EXPECT_EQ(trickle.bytes, "hello, world\n");
  ASSERT_EQ(hub_.captured.size(), 1u);
  EXPECT_EQ(hub_.captured[0].extra.at("stdout"), "hello, world\n");
}

TEST_F(ReportErrorCommandTest, LongOutputPassesThroughWholeWhileTheEventKeepsHeadAndTail) {
  std::string out, err;
  for (int i = 0; out.size() < 300000; ++i) out += "out line " + std::to_string(i) + "\n";
  for (int i = 0; err.size() < 200000; ++i) err += "err line " + std::to_string(i) + "\n";
  std::vector<std::string> outPieces, errPieces;
  for (size_t at = 0; at < out.size(); at += 4096) outPieces.push_back(out.substr(at, 4096));
  for (size_t at = 0; at < err.size(); at += 4096) errPieces.push_back(err.substr(at, 4096));
  ScriptedCommand command(outPieces, errPieces, 2, base::Error::New("exit status 2"));
  EXPECT_EQ(Run(command), 2);
  EXPECT_TRUE(out_.bytes() == out);
  EXPECT_TRUE(err_.bytes() == err);

  auto keptCopy = [](const std::string& text) {
    KeptOutput kept;
    kept.Write(text).err.IgnoreError();
    return kept.Contents();
  };
  ASSERT_EQ(hub_.captured.size(), 1u);
  const Event& event = hub_.captured[0];
  std::string joinedOut, joinedErr;
  for (const auto& [key, chunk] : event.extra) {
    EXPECT_LE(chunk.size(), kOutputChunkBytes) << key;
    (key.starts_with("stdout_") ? joinedOut : joinedErr) += chunk;  // keys sort in chunk order
  }
  EXPECT_EQ(joinedOut, keptCopy(out));
  EXPECT_EQ(joinedErr, keptCopy(err));
  EXPECT_NE(joinedOut.find("bytes left out ...]\n"), std::string::npos);
  EXPECT_EQ(event.message, "Command [\"scripted\"] returned non-zero code 2,\n\t\tStderr: " + keptCopy(err) + "\n");
}

TEST(SplitOutputTest, ChunksAndTheirKeys) {
  EXPECT_THAT(splitOutput("stdout", "", 8192), ElementsAre(Pair("stdout", "")));
  EXPECT_THAT(splitOutput("stdout", std::string(8192, 'a'), 8192), ElementsAre(Pair("stdout", std::string(8192, 'a'))));
  EXPECT_THAT(splitOutput("stdout", std::string(8192, 'a') + "b", 8192),
              ElementsAre(Pair("stdout_000", std::string(8192, 'a')), Pair("stdout_001", "b")));
  // Cut at byte positions, also inside a character.
  EXPECT_THAT(splitOutput("e", "\xc3\xa9\xc3\xa9", 3),
              ElementsAre(Pair("e_000", "\xc3\xa9\xc3"), Pair("e_001", "\xa9")));

  auto many = splitOutput("x", std::string(2001, 'z'), 2);
  EXPECT_EQ(many.size(), 1001u);
  EXPECT_EQ(many.at("x_999"), "zz");
  EXPECT_EQ(many.at("x_1000"), "z");
}

}  // namespace
}  // namespace faultrelay
