#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/fs/filesystem.h"
#include "base/json/json.h"
#include "fgw/cmd/spoolpeek.h"
#include "fgw/header_io.h"
#include "fgw/io.h"
#include "fgw/testing/fixtures.h"
#include "testing/temp_dir.h"
#include "testing/time_zone.h"

namespace spoolpeek {
namespace {

using namespace std::chrono_literals;
using testing_support::WriteFileOrDie;

// A queue file's bytes, made at kNow: a 17-byte header, so the first frame is at 21.
std::string QueueBytes(const std::vector<std::string>& payloads) {
  auto header = fgw::NewFqueueHeader(1000, 600s, fgw::fixtures::FixedClock);
  EXPECT_TRUE(header.has_value());
  base::StringWriter out;
  EXPECT_FALSE(fgw::WriteHeader(out, header->SerializeAsString(), "test"));
  for (const std::string& payload : payloads) EXPECT_FALSE(fgw::WriteFqueueData(out, {}, payload));
  return out.bytes();
}

std::string PositionBytes(int64_t offset, uint32_t processed) {
  std::string bytes(12, '\0');
  fgw::EncodeBigEndian32(bytes.data(), static_cast<uint32_t>(static_cast<uint64_t>(offset) >> 32));
  fgw::EncodeBigEndian32(bytes.data() + 4, static_cast<uint32_t>(offset));
  fgw::EncodeBigEndian32(bytes.data() + 8, processed);
  return bytes;
}

class BacklogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(gw_);
    std::filesystem::create_directory(pos_);
  }

  int Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    base::StringWriter out, err;
    const int code = run(args, out, err, base::OsFileSystem(), env);
    out_ = out.bytes();
    err_ = err.bytes();
    return code;
  }

  void WriteIndex(const std::string& current) {
    WriteFileOrDie(gw_ + "/meta.json", "{\"files\": {\"p.m\": {\"file_name\": \"" + current +
                                           "\", \"objects_in_file\": 3, \"creation_time\": 1700000000}}}\n");
  }

  testing_support::TempDir dir_;
  const std::string gw_ = dir_.Join("gw");
  const std::string pos_ = dir_.Join("pos");
  testing_support::ScopedTimeZone zone_{"UTC0"};
  std::string out_, err_;
};

// Every entry of the directory is listed, whatever it is, and none stops the listing; the
// gateway's own files are left out, and nothing found is followed or opened blocking.
TEST_F(BacklogTest, ListsEveryEntryAsWhatItIs) {
  const std::string three = QueueBytes({"a", "bb", "ccc"});  // frames at 21, 28 and 36; the end at 45
  WriteFileOrDie(gw_ + "/p.kovrinx_gw.m.1.log", three);
  WriteFileOrDie(gw_ + "/p.kovrinx_gw.m.2.log", three.substr(0, 40));
  WriteFileOrDie(gw_ + "/p.kovrinx_gw.m.3.log", three.substr(0, 28) + std::string(6, '\x7F') + three.substr(34));
  WriteFileOrDie(gw_ + "/p.kovrinx_gw.m.4.log", std::string("\0\0\0\x21", 4));
  WriteFileOrDie(gw_ + "/q\xFF.kovrinx_gw.n.5.log", QueueBytes({}));
  WriteFileOrDie(gw_ + "/notes.txt", "x");
  WriteFileOrDie(gw_ + "/p.kovrinx_gw.m.1.log_tmp", "");
  WriteFileOrDie(gw_ + "/.lock", "");
  ASSERT_EQ(::mkfifo((gw_ + "/p.kovrinx_gw.m.6.log").c_str(), 0644), 0);
  std::filesystem::create_symlink(gw_ + "/p.kovrinx_gw.m.1.log", gw_ + "/p.kovrinx_gw.m.7.log");
  WriteIndex("p.kovrinx_gw.m.1.log");

  EXPECT_EQ(Run({"-dir", gw_}), 0);
  EXPECT_EQ(err_, "");
  const std::string t = "2023-11-14T22:13:20Z  2023-11-14T22:23:20Z";
  EXPECT_EQ(
      out_,
      "FILE                        PRODUCER  METHOD  CREATED               OUTDATE               RECORDS  BYTES  "
      "CURRENT  NOTES\n"
      "notes.txt                   -         -       -                     -                     -        -      "
      "-        not a queue file\n"
      "p.kovrinx_gw.m.1.log        p         m       " +
          t +
          "  3        24     yes\n"
          "p.kovrinx_gw.m.1.log_tmp    -         -       -                     -                     -        -      "
          "-        not a queue file\n"
          "p.kovrinx_gw.m.2.log        p         m       " +
          t +
          "  2        15     no       torn frame at offset 36\n"
          "p.kovrinx_gw.m.3.log        p         m       " +
          t +
          "  1        7      no       "
          "damaged frame at offset 28: no frame markers\n"
          "p.kovrinx_gw.m.4.log        -         -       -                     -                     -        -      "
          "-        damaged header: invalid header size 33\n"
          "p.kovrinx_gw.m.6.log        -         -       -                     -                     -        -      "
          "-        not a regular file\n"
          "p.kovrinx_gw.m.7.log        -         -       -                     -                     -        -      "
          "-        not a regular file\n"
          "\"q\\xff.kovrinx_gw.n.5.log\"  \"q\\xff\"   n       " +
          t + "  0        0      no\n");

  // The same as JSON lines, one object per entry.
  EXPECT_EQ(Run({"-json", "-dir", gw_}), 0);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = out_.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(out_.substr(at, end - at));
    EXPECT_TRUE(base::ParseWholeJson(lines.back()).has_value()) << lines.back();
  }
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "{\"file\":\"" + gw_ + "/notes.txt\",\"notes\":[\"not a queue file\"],\"queue\":false}");
  EXPECT_EQ(lines[1], "{\"bytes\":24,\"created_time\":1700000000,\"current\":true,\"file\":\"" + gw_ +
                          "/p.kovrinx_gw.m.1.log\",\"method\":\"m\",\"notes\":[],\"outdate_time\":1700000600,"
                          "\"producer\":\"p\",\"queue\":true,\"records\":3}");
  EXPECT_EQ(lines[8], "{\"bytes\":0,\"created_time\":1700000000,\"current\":false,\"file\":\"" + gw_ +
                          "/q\xEF\xBF\xBD.kovrinx_gw.n.5.log\",\"method\":\"n\",\"notes\":[],"
                          "\"outdate_time\":1700000600,\"producer\":\"q\xEF\xBF\xBD\",\"queue\":true,\"records\":0}");
}

// What the consumer still has to read, by its position file; a position that is no use is
// said on the line and the file counted from its start.
TEST_F(BacklogTest, UnreadByPositionFiles) {
  const std::string three = QueueBytes({"a", "bb", "ccc"});  // frames at 21, 28 and 36; the end at 45
  struct Case {
    std::string name;
    std::optional<std::string> pos;  // nullopt: no position file
    std::string unread;              // the UNREAD, UNREAD_BYTES and NOTES columns
  } cases[] = {
      {"missing", std::nullopt, "3       24"},
      {"empty", "", "3       24"},
      {"first record", PositionBytes(21, 0), "3       24"},
      {"second record", PositionBytes(28, 1), "2       17"},
      {"at the end", PositionBytes(45, 3), "0       0"},
      {"past the end", PositionBytes(46, 3), "3       24            pos offset 46 is past the end"},
      {"into a frame", PositionBytes(30, 1), "3       24            pos offset 30 points into a frame"},
      {"into the header", PositionBytes(4, 0), "3       24            pos offset 4 points into the header"},
      {"negative", PositionBytes(-1, 0), "3       24            pos offset -1 is negative"},
      {"cut", std::string(5, '\0'), "3       24            pos file: failed to read current offset: unexpected EOF"},
      {"count cut", std::string(8, '\0'), "3       24            pos file: failed to read processed events count: EOF"},
  };
  WriteFileOrDie(gw_ + "/p.kovrinx_gw.m.1.log", three);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pos_ + "/p.kovrinx_gw.m.1.pos");
    if (c.pos) WriteFileOrDie(pos_ + "/p.kovrinx_gw.m.1.pos", *c.pos);
    EXPECT_EQ(Run({"-dir", gw_, "-pos-dir", pos_}), 0);
    EXPECT_EQ(err_, "");
    const std::string row = out_.substr(out_.find('\n') + 1);
    EXPECT_EQ(row,
              "p.kovrinx_gw.m.1.log  p         m       2023-11-14T22:13:20Z  2023-11-14T22:23:20Z  3        24     "
              "no       " +
                  c.unread + "\n");
  }
  // A position file that is a link is not followed.
  std::filesystem::remove(pos_ + "/p.kovrinx_gw.m.1.pos");
  WriteFileOrDie(dir_.Join("elsewhere.pos"), PositionBytes(28, 1));
  std::filesystem::create_symlink(dir_.Join("elsewhere.pos"), pos_ + "/p.kovrinx_gw.m.1.pos");
  EXPECT_EQ(Run({"-json", "-dir", gw_, "-pos-dir", pos_}), 0);
  EXPECT_NE(out_.find("\"notes\":[\"open " + pos_ + "/p.kovrinx_gw.m.1.pos: not a regular file\"]"), std::string::npos)
      << out_;
  EXPECT_NE(out_.find("\"unread_bytes\":24,\"unread_records\":3}"), std::string::npos) << out_;
}

// A frame of MaxDataSize is a record; one byte more is a damaged frame, however much the file
// holds after it. The payloads are holes of sparse files: only the frame headers are read.
TEST_F(BacklogTest, FrameLengthBoundIsMaxDataSize) {
  struct Case {
    uint32_t length;
    std::string counted;  // the RECORDS, BYTES, CURRENT and NOTES columns
  } cases[] = {
      {fgw::MaxDataSize, "1        10485766  no\n"},
      {fgw::MaxDataSize + 1,
       "0        0      no       damaged frame at offset 21: size 10485761 exceeds the limit 10485760\n"},
  };
  const std::string path = gw_ + "/p.kovrinx_gw.m.1.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string frame(fgw::FrameHeaderSize, '\x7E');
    fgw::EncodeBigEndian32(frame.data() + 1, c.length);
    WriteFileOrDie(path, QueueBytes({}) + frame);
    std::filesystem::resize_file(path, 21 + fgw::FrameHeaderSize + c.length);  // the whole frame
    EXPECT_EQ(Run({"-dir", gw_}), 0);
    EXPECT_EQ(err_, "");
    const std::string row = out_.substr(out_.find('\n') + 1);
    EXPECT_EQ(row, "p.kovrinx_gw.m.1.log  p         m       2023-11-14T22:13:20Z  2023-11-14T22:23:20Z  " + c.counted);
  }
}

TEST_F(BacklogTest, DirectoryIndexAndCommandLine) {
  WriteFileOrDie(gw_ + "/p.kovrinx_gw.m.1.log", QueueBytes({"a"}));

  // An empty -dir is the gateway directory of the environment, as dropslot binds it.
  EXPECT_EQ(Run({"-dir=", "-json"}, {"KRX_MESSAGE_GATEWAY_DIR=" + gw_}), 0);
  EXPECT_NE(out_.find("\"file\":\"" + gw_ + "/p.kovrinx_gw.m.1.log\""), std::string::npos) << out_;

  // An index that cannot be read is a warning, and no file is said to be current or not.
  WriteFileOrDie(gw_ + "/meta.json", "{\"files\": [");
  EXPECT_EQ(Run({"-dir", gw_}), 0);
  EXPECT_EQ(err_.substr(0, err_.find(':')), "warning");
  EXPECT_NE(err_.find("failed to read meta.json: "), std::string::npos) << err_;
  EXPECT_NE(out_.find("  1        7      ?\n"), std::string::npos) << out_;

  // With -producer and -method, the records of the file that the index names for the key.
  WriteIndex("p.kovrinx_gw.m.1.log");
  EXPECT_EQ(Run({"-dir", gw_, "-producer", "p", "-method", "m", "-header=false", "-json"}), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(out_, "{\"file\":\"" + gw_ +
                      "/p.kovrinx_gw.m.1.log\",\"length\":7,\"offset\":21,\"payload\":\"a\",\"record\":1}\n");
  EXPECT_EQ(Run({"-dir", gw_, "-producer", "q", "-method", "m"}), 1);
  EXPECT_EQ(err_, "no current file of q.m in " + gw_ + "\n");
  WriteIndex("../p.kovrinx_gw.m.1.log");
  EXPECT_EQ(Run({"-dir", gw_, "-producer", "p", "-method", "m"}), 1);
  EXPECT_EQ(err_, "failed to read " + gw_ +
                      "/meta.json: the entry of p.m names \"../p.kovrinx_gw.m.1.log\", no file of the directory\n");
  std::filesystem::remove(gw_ + "/meta.json");

  // A position directory that is not there is no consumer that has read nothing.
  EXPECT_EQ(Run({"-dir", gw_, "-pos-dir", dir_.Join("missing")}), 1);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "failed to read position directory: stat " + dir_.Join("missing") + ": no such file or directory\n");
  EXPECT_EQ(Run({"-dir", gw_, "-pos-dir", gw_ + "/p.kovrinx_gw.m.1.log"}), 1);
  EXPECT_EQ(err_, "failed to read position directory: " + gw_ + "/p.kovrinx_gw.m.1.log: not a directory\n");

  EXPECT_EQ(Run({"-dir", dir_.Join("missing")}), 1);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_,
            "failed to read gateway directory: readdir " + dir_.Join("missing") + ": no such file or directory\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-dir", gw_, "-file", gw_ + "/p.kovrinx_gw.m.1.log"}, "-dir lists a directory: -file and -pos go without it\n"},
      {{"-dir", gw_, "-pos", "x.pos"}, "-dir lists a directory: -file and -pos go without it\n"},
      {{"-dir", gw_, "-producer", "p", "-method", "m", "-pos", "x.pos"},
       "-dir lists a directory: -file and -pos go without it\n"},
      {{"-dir", gw_, "-follow"}, "-follow goes with -file, or with -producer and -method\n"},
      {{"-dir", gw_, "-limit", "3"}, "-limit goes with -file, or with -producer and -method\n"},
      {{"-dir", gw_, "-limit", "0"}, "-limit goes with -file, or with -producer and -method\n"},
      {{"-dir", gw_, "-producer", "p"}, "-producer and -method go together, with -dir\n"},
      {{"-dir", gw_, "-method", "m", "-follow"}, "-producer and -method go together, with -dir\n"},
      {{"-producer", "p", "-method", "m", "-file", gw_ + "/p.kovrinx_gw.m.1.log"},
       "-producer and -method go together, with -dir\n"},
      {{"-dir", gw_, "-producer", "p", "-method", "m", "-pos-dir", pos_},
       "-pos-dir goes without -producer and -method\n"},
      {{"-pos-dir", pos_, "-file", gw_ + "/p.kovrinx_gw.m.1.log"}, "-pos-dir goes with -dir\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(Run(c.args), 2);
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(out_, "");
  }
}

}  // namespace
}  // namespace spoolpeek
