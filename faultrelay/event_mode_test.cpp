/*
 * Tests kvSplit, resolveExtraValue and runEventEmit against an in-memory file system, string
 * readers and writers, and a hub that records captured events. The fixtures create their files in
 * SetUp. Emit parses the arguments, runs an emission with fresh input and error writers, and
 * stores what was written to errors in errors_ for the test to compare. Failure cases check both
 * the exit code and the exact diagnostic text.
 */
#include "faultrelay/event_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs/mem_filesystem.h"
#include "faultrelay/testing/recording_hub.h"

namespace faultrelay {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Standard input that cannot be read.
class BrokenReader : public base::Reader {
 public:
  // Every read returns no bytes and an error, which shows that a failed read of standard input
  // leaves the consumed flag clear.
  base::IoResult Read(std::span<char>) override { return {0, base::Error::New("input/output error")}; }
};

// The empty string contains no '=', so it reports the missing-separator message rather than an
// empty key.
TEST(KvSplitTest, SplitsAtTheFirstEqualsSign) {
  struct Case {
    std::string text, key, value, error;
  } cases[] = {
      {"a=b", "a", "b", ""},
      {"a=b=c", "a", "b=c", ""},
      {"k=", "k", "", ""},
      {"=v", "", "", "empty key in \"=v\""},
      {"novalue", "", "", "expected KEY=VAL, got \"novalue\""},
      {"", "", "", "expected KEY=VAL, got \"\""},
  };
  for (const auto& c : cases) {
    auto kv = kvSplit(c.text);
    // A non-empty expected error marks a case as a failure; the remaining cases compare key and
    // value.
    if (!c.error.empty()) {
      ASSERT_FALSE(kv.has_value()) << c.text;
      EXPECT_EQ(kv.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(kv.has_value()) << c.text;
    EXPECT_EQ(kv->key, c.key);
    EXPECT_EQ(kv->value, c.value);
  }
}

// consumed_ is shared by every Resolve call within one test, just as one flag is shared by all
// extras of an emission.
class ResolveExtraValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The leading space, CR LF and trailing space in "/log" show that file content comes back
    // untrimmed. "/@x" exists so that "@@x" can be shown to read it.
    auto file = fs_->OpenFile("/log", base::kWriteOnly | base::kCreate, 0644);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(base::WriteAll(**file, " two\r\nlines \n").ok());
    auto odd = fs_->OpenFile("/@x", base::kWriteOnly | base::kCreate, 0644);
    ASSERT_TRUE(odd.has_value());
    ASSERT_TRUE(base::WriteAll(**odd, "at").ok());
  }

  [[nodiscard]] std::expected<std::string, base::Error> Resolve(std::string_view value, base::Reader& input) {
    return resolveExtraValue(value, input, consumed_, *fs_);
  }

  std::unique_ptr<base::FileSystem> fs_ = base::NewMemFileSystem();
  bool consumed_ = false;
};

// Literal and file values leave the input and consumed_ untouched; only "@-" reads the input and
// sets the flag.
TEST_F(ResolveExtraValueTest, LiteralsFilesAndStandardInput) {
  base::StringReader input(" piped\n");
  EXPECT_EQ(Resolve("", input), "");
  EXPECT_EQ(Resolve("plain@text", input), "plain@text");
  EXPECT_EQ(Resolve("@/log", input), " two\r\nlines \n");
  EXPECT_EQ(Resolve("@@x", input), "at");
  EXPECT_FALSE(consumed_);
  EXPECT_EQ(Resolve("@-", input), " piped\n");
  EXPECT_TRUE(consumed_);
}

TEST_F(ResolveExtraValueTest, Failures) {
  base::StringReader input("");
  auto Error = [&](std::string_view value) {
    auto got = Resolve(value, input);
    return got.has_value() ? std::string("no error") : got.error().Text();
  };
  EXPECT_EQ(Error("@"), "bare \"@\" is not a valid ref (use \"@PATH\" or \"@-\")");
  // The open error is wrapped with %w, so ErrNotExist stays reachable through base::Is, as the
  // next line checks.
  EXPECT_EQ(Error("@/missing"), "read /missing: open /missing: no such file or directory");
  EXPECT_TRUE(base::Is(Resolve("@/missing", input).error(), base::ErrNotExist));
  EXPECT_EQ(Error("@-x"), "read -x: open -x: no such file or directory");

  // Standard input is read once, even when it gave nothing.
  EXPECT_EQ(Resolve("@-", input), "");
  EXPECT_EQ(Error("@-"), "@- can only be used once (stdin can be read once)");

  // A separate flag is needed because consumed_ is already set by this point, and it would stop
  // the read from happening at all.
  BrokenReader broken;
  bool consumed = false;
  auto failed = resolveExtraValue("@-", broken, consumed, *fs_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "read stdin: input/output error");
  EXPECT_FALSE(consumed);
}

// hub_ collects captures across every Emit call in a test, while errors_ holds only the last
// call's output.
class RunEventEmitTest : public ::testing::Test {
 protected:
  int Emit(const std::vector<std::string>& argv, std::string input = "") {
    auto args = parseArgs(argv);
    EXPECT_TRUE(args.has_value());
    base::StringReader in(input);
    base::StringWriter errors;
    int code = runEventEmit(hub_, client_, in, *args, *fs_, errors);
    errors_ = errors.bytes();
    return code;
  }

  RecordingClient client_;
  RecordingHub hub_;
  std::unique_ptr<base::FileSystem> fs_ = base::NewMemFileSystem();
  std::string errors_;
};

// The later "a=2" replaces "a=1", and "b=x@y" is accepted because only a leading '@' counts. The
// extras cover standard input, a file, a value with a further '=' and an empty value.
TEST_F(RunEventEmitTest, BuildsTheEventFromTheOptions) {
  auto file = fs_->OpenFile("/notes", base::kWriteOnly | base::kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(base::WriteAll(**file, "line 1\nline 2\n").ok());

  EXPECT_EQ(Emit({"--message", "hi",      "--level", "critical", "--tag",         "a=1",     "--tag",
                  "a=2",       "--tag",   "b=x@y",   "--extra",  "in=@-",         "--extra", "file=@/notes",
                  "--extra",   "lit=v=w", "--extra", "lit2=",    "--fingerprint", "a",       "--fingerprint",
                  "b"},
                 "from stdin"),
            0);
  EXPECT_EQ(errors_, "");
  ASSERT_EQ(hub_.captured.size(), 1u);
  const Event& event = hub_.captured[0];
  EXPECT_EQ(event.message, "hi");
  EXPECT_EQ(event.level, "critical");
  EXPECT_THAT(event.tags, UnorderedElementsAre(Pair("a", "2"), Pair("b", "x@y")));
  EXPECT_THAT(event.extra, UnorderedElementsAre(Pair("in", "from stdin"), Pair("file", "line 1\nline 2\n"),
                                                Pair("lit", "v=w"), Pair("lit2", "")));
  EXPECT_THAT(event.fingerprint, ElementsAre("a", "b"));
}

// Covers the defaults: empty standard input still yields an empty extra, the level falls back to
// "error", and the fingerprint stays empty.
TEST_F(RunEventEmitTest, DefaultsAndEmptyStandardInput) {
  EXPECT_EQ(Emit({"--message", "m", "--extra", "k=@-"}), 0);
  ASSERT_EQ(hub_.captured.size(), 1u);
  EXPECT_EQ(hub_.captured[0].level, "error");
  EXPECT_THAT(hub_.captured[0].extra, UnorderedElementsAre(Pair("k", "")));
  EXPECT_THAT(hub_.captured[0].fingerprint, IsEmpty());
}

// --level alone still requires a message. Shape errors give 2 and unreadable values give 1, and
// every diagnostic is a single line ending in a newline.
TEST_F(RunEventEmitTest, RejectedOptionsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errors;
  } cases[] = {
      {{"--message", ""}, 2, "faultrelay: --message is required for event emission\n"},
      {{"--level", "warning"}, 2, "faultrelay: --message is required for event emission\n"},
      {{"--message", "m", "--tag", "novalue"}, 2, "faultrelay: --tag: expected KEY=VAL, got \"novalue\"\n"},
      {{"--message", "m", "--tag", "=v"}, 2, "faultrelay: --tag: empty key in \"=v\"\n"},
      {{"--message", "m", "--tag", "k=@file"},
       2,
       "faultrelay: --tag does not support @PATH / @- (tags are single-line); use --extra for multi-line content\n"},
      // Tags are checked before any extra is read.
      {{"--message", "m", "--extra", "k=@/missing", "--tag", "k=@-"},
       2,
       "faultrelay: --tag does not support @PATH / @- (tags are single-line); use --extra for multi-line content\n"},
      {{"--message", "m", "--extra", "k"}, 2, "faultrelay: --extra: expected KEY=VAL, got \"k\"\n"},
      {{"--message", "m", "--extra", "k=@"},
       1,
       "faultrelay: --extra k=...: bare \"@\" is not a valid ref (use \"@PATH\" or \"@-\")\n"},
      {{"--message", "m", "--extra", "a=@-", "--extra", "b=@-"},
       1,
       "faultrelay: --extra b=...: @- can only be used once (stdin can be read once)\n"},
      {{"--message", "m", "--extra", "k=@/nope"},
       1,
       "faultrelay: --extra k=...: read /nope: open /nope: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Emit(c.args), c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(errors_, c.errors) << ::testing::PrintToString(c.args);
  }
  // Checked once after the loop because hub_ accumulates captures; a capture by any case would
  // appear here.
  EXPECT_THAT(hub_.captured, IsEmpty());
}

}  // namespace
}  // namespace faultrelay
