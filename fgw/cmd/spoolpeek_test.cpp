/*
 * Tests the spoolpeek command by writing queue files, either through the fgw library or byte by
 * byte, and then calling run with argument lists while capturing its stdout, stderr and exit code.
 * The SpoolpeekTest fixture holds a temporary directory, pins the time zone to UTC, and keeps the
 * two output streams from the last Run call. Expected listings are built from a fixed frame
 * layout: a 21-byte preamble, then frames each made of a 6-byte frame header and its payload. The
 * cases cover flag parsing, the text and JSON output, position files, damaged or oversized frames,
 * the filesystem that is passed in, and failing writers.
 */
#include "fgw/cmd/spoolpeek.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/fs/filesystem.h"
#include "base/fs/mem_filesystem.h"
#include "base/json/json.h"
#include "fgw/fqueue.h"
#include "fgw/io.h"
#include "fgw/testing/fixtures.h"
#include "testing/failing_writer.h"
#include "testing/temp_dir.h"
#include "testing/time_zone.h"

namespace spoolpeek {
namespace {

using namespace std::chrono_literals;
using fgw::FQueueHeader;
using testing_support::WriteFileOrDie;

// Every expected first-record offset below is this value. Each later frame starts at the previous
// offset plus that frame's length, and a frame's length is its payload size plus
// fgw::FrameHeaderSize (one byte of payload gives 7).
constexpr int64_t kFirstFrame = 21;  // 4-byte length prefix and a 17-byte header

// The bytes of one frame, for files damaged on purpose.
std::string FrameBytes(uint32_t length, std::string_view payload = "", char first = '\x7E', char last = '\x7E') {
  // The frame header is a marker at index 0, the big-endian length at 1..4 and a marker at 5. The
  // payload is appended as given, so the declared length can disagree with it, which lets tests
  // build cut or oversized frames.
  std::string frame(fgw::FrameHeaderSize, '\0');
  frame[0] = first;
  fgw::EncodeBigEndian32(frame.data() + 1, length);
  frame[5] = last;
  return frame.append(payload);
}

void AppendToFile(const std::string& path, std::string_view bytes) {
  // Append mode puts the damaged bytes after the frames the library already wrote. The ASSERT only
  // returns from this helper; it does not stop the calling test.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
  ASSERT_TRUE(out.good()) << "cannot append to " << path;
}

// Each test gets a fresh TempDir and the UTC zone. Run overwrites out_ and err_, so a test must
// check them before its next Run.
class SpoolpeekTest : public ::testing::Test {
 protected:
  // A queue file written by the library, made at kNow, holding payloads; in the test's
  // directory unless another filesystem and directory are given.
  std::string WriteQueue(const std::vector<std::string>& payloads, base::FileSystem& fs = base::OsFileSystem(),
                         const std::string& dir = "") {
    // An empty dir falls back to the fixture's temporary directory.
    auto queue = fgw::NewFQueue(dir.empty() ? dir_.path() : dir, "agent", "kovrinx_gw", "scan");
    EXPECT_TRUE(queue.has_value());
    // FixedClock together with the 600 s TTL gives the created time 1700000000 and the outdate
    // 1700000600 that HeaderLines expects.
    auto header = fgw::NewFqueueHeader(1000, 600s, fgw::fixtures::FixedClock);
    EXPECT_TRUE(header.has_value());
    // The file is created through the given filesystem, so an in-memory one keeps the queue off
    // disk.
    auto file = queue->Create(fs, *header);
    EXPECT_TRUE(file.has_value());
    std::string scratch(64, '\0');
    for (const std::string& payload : payloads) {
      EXPECT_TRUE(fgw::WriteFqueueData(**file, scratch, payload).ok());
    }
    // The file is closed before its path is handed to run, so every frame has been flushed.
    EXPECT_TRUE((*file)->Close().ok());
    return queue->String();
  }

  // A queue file at a valid name holding the length prefix and header as given.
  std::string WriteHeader(const FQueueHeader& header) {
    std::string encoded = header.SerializeAsString();
    // The kHeaderSizeLength-byte big-endian prefix holds the serialized header's size, as in files
    // the library writes.
    std::string bytes(fgw::kHeaderSizeLength, '\0');
    fgw::EncodeBigEndian32(bytes.data(), static_cast<uint32_t>(encoded.size()));
    // The name is fixed, so each call overwrites the previous hand-made file.
    const std::string path = dir_.Join("agent.kovrinx_gw.scan.hand-made.log");
    WriteFileOrDie(path, bytes + encoded);
    return path;
  }

  int Run(const std::vector<std::string>& args, base::FileSystem& fs = base::OsFileSystem()) {
    base::StringWriter out, err;
    // Fresh writers on each call keep one run's output out of the next run's checks.
    const int code = run(args, out, err, fs);
    out_ = out.bytes();
    err_ = err.bytes();
    return code;
  }

  // The header lines of a file written by WriteQueue, in UTC.
  static std::string HeaderLines(const std::string& path) {
    // The times print as Z only because zone_ pins UTC. The outdate is the created time plus the
    // 600 s TTL.
    return "File: " + path +
           "\nProducer: agent\nDest: kovrinx_gw\nMethod: scan\nHeader.MaxCount: 1000\n"
           "Header.CreatedTime: 2023-11-14T22:13:20Z (1700000000)\n"
           "Header.OutdateTime: 2023-11-14T22:23:20Z (1700000600)\n";
  }

  testing_support::TempDir dir_;
  // UTC0 makes local time equal UTC, so header times end in Z.
  testing_support::ScopedTimeZone zone_{"UTC0"};
  std::string out_;
  std::string err_;
};

TEST_F(SpoolpeekTest, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_first_line;
  } cases[] = {
      {{}, 2, "-file is required"},
      {{"-file", ""}, 2, "-file is required"},
      {{"-file="}, 2, "-file is required"},
      {{"-limit", "3"}, 2, "-file is required"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-file"}, 2, "flag needs an argument: -file"},
      {{"-limit", "ten", "-file", "/q/a.b.c.d.log"}, 2, "invalid value \"ten\" for flag -limit: parse error"},
      {{"-header=maybe"}, 2, "invalid boolean value \"maybe\" for -header: parse error"},
      {{"-h"}, 0, "Usage of spoolpeek:"},
      {{"-help", "-file", "/q/a.b.c.d.log"}, 0, "Usage of spoolpeek:"},
  };
  // Every usage or flag error goes to err with nothing on out. Exit code 2 marks a bad command
  // line and 0 marks help, even when -file is also given.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_EQ(out_, "");
    // Only the first line of err is compared, because the usage text that follows an error is
    // checked once in HelpListsEveryFlag.
    EXPECT_EQ(err_.substr(0, err_.find('\n')), c.err_first_line);
  }
}

TEST_F(SpoolpeekTest, HelpListsEveryFlag) {
  EXPECT_EQ(Run({"-h"}), 0);
  // The flags appear in alphabetical order, each description on its own indented line, and
  // defaults are shown only for the true booleans.
  EXPECT_EQ(err_,
            "Usage of spoolpeek:\n"
            "  -dir string\n    \tList the backlog of every queue file in this gateway directory (empty: the one "
            "of $KRX_MESSAGE_GATEWAY_DIR)\n"
            "  -file string\n    \tAbsolute path to .log file (required)\n"
            "  -follow\n    \tAfter the records there are, wait for more and list each as it lands, on into the next "
            "current file of the same producer and method, until SIGINT or SIGTERM\n"
            "  -header\n    \tPrint header and file metadata (default true)\n"
            "  -json\n    \tPrint one JSON object per line: the header, then each record\n"
            "  -limit int\n    \tMax number of messages to print (0=all)\n"
            "  -method string\n    \tWith -dir and -producer: the method\n"
            "  -pos string\n    \tOptional path to .pos file for offset\n"
            "  -pos-dir string\n    \tWith -dir: the consumer's position files, NAME.pos for NAME.log\n"
            "  -pretty\n    \tPretty-print JSON payloads when possible (default true)\n"
            "  -producer string\n    \tWith -dir and -method: list the records of this producer's current file (with "
            "-follow: its stream)\n");
}

TEST_F(SpoolpeekTest, ListsHeaderAndRecords) {
  // Lengths are the payload size plus 6: {"id":7} is 8 bytes and gives 14 at offset 21, "plain"
  // gives 11 at 35, and the empty payload gives 6 at 46.
  const std::string path = WriteQueue({"{\"id\":7}", "plain", ""});
  EXPECT_EQ(Run({"-file", path}), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(out_, HeaderLines(path) +
                      "#1 offset=21 length=14\n{\n  \"id\": 7\n}\n"
                      "#2 offset=35 length=11\nplain\n"
                      "#3 offset=46 length=6\n\n"
                      "Total messages: 3\n");

  // Bare boolean flags stay true, and arguments after the flags are ignored.
  const std::string listing = out_;
  EXPECT_EQ(Run({"-header", "-pretty", "-file", path, "extra", "-header=false"}), 0);
  EXPECT_EQ(out_, listing);

  EXPECT_EQ(Run({"-header=false", "-file", path}), 0);
  // With -header=false only the header block goes; the records and the total line stay the same.
  EXPECT_EQ(out_, listing.substr(HeaderLines(path).size()));
}

TEST_F(SpoolpeekTest, HeaderTimesInTheLocalZone) {
  const std::string path = WriteQueue({});
  // This scoped zone replaces the fixture's UTC for the rest of the test, so 22:13:20Z is shown as
  // 03:43:20 the next day at +05:30.
  testing_support::ScopedTimeZone zone("IST-5:30");
  EXPECT_EQ(Run({"-file", path}), 0);
  EXPECT_NE(out_.find("Header.CreatedTime: 2023-11-15T03:43:20+05:30 (1700000000)\n"
                      "Header.OutdateTime: 2023-11-15T03:53:20+05:30 (1700000600)\n"),
            std::string::npos)
      << out_;
}

TEST_F(SpoolpeekTest, EmptyQueueFile) {
  // A queue with no frames still prints its header and a zero total, and exits 0.
  const std::string path = WriteQueue({});
  EXPECT_EQ(Run({"-file", path}), 0);
  EXPECT_EQ(out_, HeaderLines(path) + "Total messages: 0\n");
  EXPECT_EQ(err_, "");
}

TEST_F(SpoolpeekTest, RelativePathIsResolvedAndCleaned) {
  const std::string path = WriteQueue({"x"});
  std::filesystem::create_directory(dir_.Join("sub"));
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir_.Join("sub").c_str()), 0);
  // From dir/sub, ".//../sub/.." leads back to dir. The printed File: line must be the cleaned
  // absolute path that WriteQueue returned.
  const int code = Run({"-file", ".//../sub/.." + path.substr(dir_.path().size())});
  // The working directory is restored before any EXPECT, so a failed check cannot leave later
  // tests in sub.
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(code, 0) << err_;
  EXPECT_EQ(out_.substr(0, out_.find('\n')), "File: " + path);
}

TEST_F(SpoolpeekTest, RejectedFiles) {
  FQueueHeader too_many;
  too_many.set_maxcount(1001);
  FQueueHeader far_future;
  far_future.set_maxcount(1001);
  // far_future also carries the too-large maxcount, yet "invalid ttl" is the error reported for
  // it, so the TTL check runs ahead of the maxCount check.
  far_future.set_outdatetime(std::time(nullptr) + 7200);
  const std::string empty = dir_.Join("agent.kovrinx_gw.scan.empty.log");
  WriteFileOrDie(empty, "");
  const std::string oversized_header = dir_.Join("agent.kovrinx_gw.scan.oversized.log");
  // The prefix declares a 33-byte header and 33 bytes follow, so the size alone causes the
  // rejection, not a short read.
  WriteFileOrDie(oversized_header, std::string("\0\0\0\x21", 4) + std::string(33, '\0'));
  const std::string missing = dir_.Join("agent.kovrinx_gw.scan.missing.log");

  struct Case {
    std::string path;
    std::string err;
  } cases[] = {
      {dir_.Join("notes.txt"), "invalid fgw file: src, dst, method should not be empty or contain '.'\n"},
      {dir_.Join("agent.kovrinx_gw.scan.log"),
       "invalid fgw file: src, dst, method should not be empty or contain '.'\n"},
      {missing, "failed to open file: open " + missing + ": no such file or directory\n"},
      {empty, "failed to open file: failed to read header size from file '" + empty + "': EOF\n"},
      {oversized_header, "failed to open file: invalid header size 33\n"},
      {WriteHeader(too_many), "failed to open file: invalid maxCount\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Any file that cannot be opened or validated exits 1 with a single err line and no output.
    EXPECT_EQ(Run({"-file", c.path}), 1);
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(out_, "");
  }
  // Written after the maxCount case, which takes the same file name.
  EXPECT_EQ(Run({"-file", WriteHeader(far_future)}), 1);
  EXPECT_EQ(err_, "failed to open file: invalid ttl\n");
  EXPECT_EQ(out_, "");
}

TEST_F(SpoolpeekTest, LimitBoundsTheListing) {
  const std::string path = WriteQueue(std::vector<std::string>(10, "r"));
  struct Case {
    std::string limit;
    int printed;
  } cases[] = {{"0", 10}, {"-1", 10}, {"-9223372036854775808", 10}, {"3", 3}, {"10", 10}, {"11", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(Run({"-header=false", "-limit", c.limit, "-file", path}), 0);
    std::string want;
    for (int i = 0; i < c.printed; ++i) {
      // One-byte payloads make frames 7 bytes long, so record i sits at 21 + 7·i. Zero and any
      // negative limit list everything, and a limit above the count lists all ten.
      want += "#" + std::to_string(i + 1) + " offset=" + std::to_string(kFirstFrame + 7 * i) + " length=7\nr\n";
    }
    EXPECT_EQ(out_, want + "Total messages: " + std::to_string(c.printed) + "\n");
  }
}

TEST_F(SpoolpeekTest, PositionFiles) {
  const std::string path = WriteQueue({"a", "bb", "ccc"});  // frames at 21, 28 and 36; the end at 45
  const std::string whole =
      "#1 offset=21 length=7\na\n#2 offset=28 length=8\nbb\n#3 offset=36 length=9\nccc\n"
      "Total messages: 3\n";
  const std::string pos = dir_.Join("consumer.pos");
  // The position file is 12 bytes: the 64-bit offset as two big-endian halves (high half first),
  // then a 32-bit processed-event count.
  auto position = [](int64_t offset, uint32_t processed) {
    std::string bytes(12, '\0');
    fgw::EncodeBigEndian32(bytes.data(), static_cast<uint32_t>(static_cast<uint64_t>(offset) >> 32));
    fgw::EncodeBigEndian32(bytes.data() + 4, static_cast<uint32_t>(offset));
    fgw::EncodeBigEndian32(bytes.data() + 8, processed);
    return bytes;
  };
  auto using_line = [&pos](int64_t offset, uint32_t processed) {
    return "Using pos file " + pos + ": offset=" + std::to_string(offset) +
           ", processed_events=" + std::to_string(processed) + "\n";
  };

  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // nullopt: no position file
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"missing", std::nullopt, 0, whole,
       "warning: failed to read pos file: open " + pos + ": no such file or directory\n"},
      {"empty", "", 0, using_line(0, 0) + "Total messages: 0\n", ""},
      {"offset cut", std::string(5, '\0'), 0, whole,
       "warning: failed to read pos file: failed to read current offset: unexpected EOF\n"},
      {"count missing", std::string(8, '\0'), 0, whole,
       "warning: failed to read pos file: failed to read processed events count: EOF\n"},
      {"count cut", std::string(11, '\0'), 0, whole,
       "warning: failed to read pos file: failed to read processed events count: unexpected EOF\n"},
      {"second record", position(28, 1), 0,
       using_line(28, 1) + "#1 offset=28 length=8\nbb\n#2 offset=36 length=9\nccc\nTotal messages: 2\n", ""},
      {"at the end", position(45, 3), 0, using_line(45, 3) + "Total messages: 0\n", ""},
      {"past the end", position(1 << 20, 3), 0, using_line(1 << 20, 3) + "Total messages: 0\n", ""},
      {"inside a frame", position(30, 1), 0, using_line(30, 1) + "Total messages: 0\n", ""},
      {"negative", position(-1, 0), 1, "", "failed to seek to offset -1: seek " + path + ": invalid argument\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's position file is removed so that the "missing" case and each written
    // case start from nothing.
    std::filesystem::remove(pos);
    if (c.bytes) WriteFileOrDie(pos, *c.bytes);
    EXPECT_EQ(Run({"-header=false", "-pos", pos, "-file", path}), c.code);
    EXPECT_EQ(out_, c.out);
    EXPECT_EQ(err_, c.err);
  }
}

TEST_F(SpoolpeekTest, OversizedLengthIsAReadError) {
  const std::string path = WriteQueue({"a"});
  // The declared length is fgw::MaxDataSize + 1, which the reader rejects before it reads the
  // short "more" payload.
  AppendToFile(path, FrameBytes(fgw::MaxDataSize + 1, "more"));
  EXPECT_EQ(Run({"-header=false", "-file", path}), 0);
  EXPECT_EQ(out_, "#1 offset=21 length=7\na\nTotal messages: 1\n");
  // The oversized frame goes to err with its offset (28, right after the "a" frame), but the exit
  // code stays 0.
  EXPECT_EQ(err_, "read error at offset 28: size 10485761 exceeds the limit 10485760: invalid message size\n");
  // On one terminal the message stands after the records listed before it.
  base::StringWriter both;
  // When one writer serves as both out and err, the error line lands between the listed records
  // and the total.
  EXPECT_EQ(run({"-header=false", "-file", path}, both, both, base::OsFileSystem()), 0);
  EXPECT_EQ(both.bytes(),
            "#1 offset=21 length=7\na\n"
            "read error at offset 28: size 10485761 exceeds the limit 10485760: invalid message size\n"
            "Total messages: 1\n");
}

TEST_F(SpoolpeekTest, DamagedTailEndsTheListingQuietly) {
  struct Case {
    std::string name;
    std::string tail;
  } cases[] = {
      {"cut frame header", FrameBytes(5).substr(0, 3)},
      {"no payload", FrameBytes(5)},
      {"cut payload", FrameBytes(5, "ab")},
      {"wrong first marker", FrameBytes(1, "x", '\x7F')},
      {"wrong second marker", FrameBytes(1, "x", '\x7E', '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new queue per case keeps each damaged tail at offset 28, after exactly one good frame.
    const std::string path = WriteQueue({"a"});
    AppendToFile(path, c.tail);
    // Damage that is not an oversized length is taken as the file's end: exit 0, no err line, and
    // the record before it is still listed.
    EXPECT_EQ(Run({"-header=false", "-file", path}), 0);
    EXPECT_EQ(out_, "#1 offset=21 length=7\na\nTotal messages: 1\n");
    EXPECT_EQ(err_, "");
  }
}

TEST_F(SpoolpeekTest, PrettyPrintingAndStoredForm) {
  const std::vector<std::string> payloads = {
      " {\"b\":1,\"a\":[]}", "{oops", "\"quoted\"", "42", "\xEF\xBB\xBF{\"a\":\"<x>\"}", "  [1]  \n",
  };
  const std::string path = WriteQueue(payloads);
  EXPECT_EQ(Run({"-header=false", "-file", path}), 0);
  EXPECT_EQ(out_,
            "#1 offset=21 length=21\n{\n  \"a\": [],\n  \"b\": 1\n}\n"
            "#2 offset=42 length=11\n{oops\n"
            "#3 offset=53 length=14\n\"quoted\"\n"
            "#4 offset=67 length=8\n42\n"
            "#5 offset=75 length=20\n{\n  \"a\": \"\\u003cx\\u003e\"\n}\n"
            "#6 offset=95 length=14\n[\n  1\n]\n"
            "Total messages: 6\n");

  EXPECT_EQ(Run({"-header=false", "-pretty=false", "-file", path}), 0);
  std::string stored;
  int64_t offset = kFirstFrame;
  for (size_t i = 0; i < payloads.size(); ++i) {
    // Each expected offset and length is rebuilt from payload sizes; the 15-byte first payload
    // gives length 21 and moves the next frame to 42.
    const auto length = static_cast<int64_t>(fgw::FrameHeaderSize + payloads[i].size());
    stored += "#" + std::to_string(i + 1) + " offset=" + std::to_string(offset) + " length=" + std::to_string(length) +
              "\n" + payloads[i] + "\n";
    offset += length;
  }
  EXPECT_EQ(out_, stored + "Total messages: 6\n");
}

TEST_F(SpoolpeekTest, JsonLines) {
  const std::string path = WriteQueue({" {\"b\":1,\"a\":[]}", "42", "bad \xFF<&>\n", ""});
  const std::string file = "\"file\":\"" + path + "\"";
  EXPECT_EQ(Run({"-json", "-file", path}), 0);
  EXPECT_EQ(err_, "");
  // Keys come out sorted. A payload that parses as an object is embedded as JSON, while "42" stays
  // a JSON string. The invalid byte becomes U+FFFD, and <, & and > are escaped.
  EXPECT_EQ(out_, "{\"created_time\":1700000000,\"dest\":\"kovrinx_gw\"," + file +
                      ",\"max_count\":1000,\"method\":\"scan\",\"outdate_time\":1700000600,\"producer\":\"agent\"}\n"
                      "{" +
                      file +
                      ",\"length\":21,\"offset\":21,\"payload\":{\"a\":[],\"b\":1},\"record\":1}\n"
                      "{" +
                      file +
                      ",\"length\":8,\"offset\":42,\"payload\":\"42\",\"record\":2}\n"
                      "{" +
                      file +
                      ",\"length\":15,\"offset\":50,"
                      "\"payload\":\"bad \xEF\xBF\xBD\\u003c\\u0026\\u003e\\n\",\"record\":3}\n"
                      "{" +
                      file + ",\"length\":6,\"offset\":65,\"payload\":\"\",\"record\":4}\n");
  // Every line is one JSON value, as jq reads them.
  for (size_t at = 0, end; (end = out_.find('\n', at)) != std::string::npos; at = end + 1) {
    // Each line is parsed on its own, so a newline inside a payload would show up here as a broken
    // line.
    EXPECT_TRUE(base::ParseWholeJson(out_.substr(at, end - at)).has_value()) << out_.substr(at, end - at);
  }

  // Without pretty printing every payload is its stored text; a position file read shows in
  // the header line, and records start there.
  const std::string pos = dir_.Join("consumer.pos");
  // These 12 bytes hold offset 42 and count 1, as the expected position object shows. Record
  // numbers restart at 1 from that offset.
  WriteFileOrDie(pos, std::string("\0\0\0\0\0\0\0\x2A\0\0\0\x01", 12));
  EXPECT_EQ(Run({"-json", "-pretty=false", "-pos", pos, "-file", path}), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(out_, "{\"created_time\":1700000000,\"dest\":\"kovrinx_gw\"," + file +
                      ",\"max_count\":1000,\"method\":\"scan\",\"outdate_time\":1700000600,"
                      "\"position\":{\"file\":\"" +
                      pos +
                      "\",\"offset\":42,\"processed_events\":1},\"producer\":\"agent\"}\n"
                      "{" +
                      file +
                      ",\"length\":8,\"offset\":42,\"payload\":\"42\",\"record\":1}\n"
                      "{" +
                      file +
                      ",\"length\":15,\"offset\":50,"
                      "\"payload\":\"bad \xEF\xBF\xBD\\u003c\\u0026\\u003e\\n\",\"record\":2}\n"
                      "{" +
                      file + ",\"length\":6,\"offset\":65,\"payload\":\"\",\"record\":3}\n");

  // -header=false leaves out the first line; a damaged frame ends the lines with the usual
  // message.
  AppendToFile(path, FrameBytes(fgw::MaxDataSize + 1));
  // The limit stops after the first record, so the oversized frame that was appended at offset 71
  // is never reached.
  EXPECT_EQ(Run({"-json", "-header=false", "-limit", "1", "-file", path}), 0);
  EXPECT_EQ(out_, "{" + file + ",\"length\":21,\"offset\":21,\"payload\":{\"a\":[],\"b\":1},\"record\":1}\n");
  EXPECT_EQ(Run({"-json", "-header=false", "-pretty=false", "-pos", pos, "-file", path}), 0);
  EXPECT_EQ(out_.substr(out_.rfind('{')), "{" + file + ",\"length\":6,\"offset\":65,\"payload\":\"\",\"record\":3}\n");
  // Starting from offset 42, the listing reads on to the end at 71 and reports the oversized frame
  // there, still with exit 0.
  EXPECT_EQ(err_, "read error at offset 71: size 10485761 exceeds the limit 10485760: invalid message size\n");
}

// A JSON line is one that jq reads: a payload nested deeper than it reads is its text.
TEST_F(SpoolpeekTest, JsonLinesShowDeepPayloadsAsText) {
  // 200 nested arrays is within what the JSON output embeds. One more level of object around it
  // makes the payload text instead.
  const std::string deepest = std::string(200, '[') + std::string(200, ']');
  const std::string deeper = "{\"a\":" + deepest + "}";
  const std::string path = WriteQueue({deepest, deeper});
  EXPECT_EQ(Run({"-json", "-header=false", "-file", path}), 0);
  EXPECT_EQ(err_, "");
  const std::string file = "{\"file\":\"" + path + "\"";
  // The lengths are 400 + 6 = 406 and 406 + 6 = 412, so the second frame starts at 21 + 406 = 427.
  EXPECT_EQ(out_, file + ",\"length\":406,\"offset\":21,\"payload\":" + deepest + ",\"record\":1}\n" + file +
                      ",\"length\":412,\"offset\":427,\"payload\":\"{\\\"a\\\":" + deepest + "}\",\"record\":2}\n");
  // The listing shows both indented: no line of it is read as JSON.
  EXPECT_EQ(Run({"-header=false", "-file", path}), 0);
  // If the pretty printer had left the outer object on one line, {"a" would appear, so its absence
  // shows both payloads were indented.
  EXPECT_EQ(out_.find("{\"a\""), std::string::npos);
}

// The queue file and the position file are read through the filesystem run is given: here
// one in memory, so neither is on disk.
TEST_F(SpoolpeekTest, ReadsThroughItsFileSystem) {
  auto mem = base::NewMemFileSystem();
  // MkdirAll, WriteAll and Close return an error value, so false means success.
  ASSERT_FALSE(mem->MkdirAll("/q", 0755));
  const std::string path = WriteQueue({"a", "bb"}, *mem, "/q");  // frames at 21 and 28
  auto pos = mem->OpenFile("/q/consumer.pos", base::kWriteOnly | base::kCreate, 0644);
  ASSERT_TRUE(pos.has_value());
  // The stored offset is 28, where the "bb" frame starts, so only that record is listed.
  ASSERT_FALSE(base::WriteAll(**pos, std::string("\0\0\0\0\0\0\0\x1C\0\0\0\x01", 12)));
  ASSERT_FALSE((*pos)->Close());

  EXPECT_EQ(Run({"-header=false", "-pos", "/q/consumer.pos", "-file", path}, *mem), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(out_,
            "Using pos file /q/consumer.pos: offset=28, processed_events=1\n"
            "#1 offset=28 length=8\nbb\nTotal messages: 1\n");
}

TEST_F(SpoolpeekTest, UnwritableOutputIsAFailure) {
  const std::string path = WriteQueue({"a", "b"});
  testing_support::FailingWriter out(base::Error::New("write /dev/full: no space left on device"));
  base::StringWriter err;
  // A failed write of the listing turns the exit code to 1 and puts one message on err, even
  // though the queue file itself read without error.
  EXPECT_EQ(run({"-file", path}, out, err, base::OsFileSystem()), 1);
  EXPECT_EQ(err.bytes(), "failed to write output: write /dev/full: no space left on device\n");
}

}  // namespace
}  // namespace spoolpeek
