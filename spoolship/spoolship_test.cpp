// The forwarder in-process: its command line, its position files, the names the broker
// takes, and what it does when the broker refuses a record in the middle of a window.
#include "spoolship/spoolship.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <set>

#include "base/format.h"
#include "base/fs/mem_filesystem.h"
#include "base/unique_fd.h"
#include "fgw/fqueue.h"
#include "fgw/gateway_dir.h"
#include "fgw/io.h"
#include "spoolship/dir_watch.h"
#include "spoolship/forwarder.h"
#include "spoolship/position_file.h"
#include "spoolship/subject.h"
#include "testing/temp_dir.h"

namespace {

TEST(SpoolshipRunTest, CommandLinesThatCannotWork) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // the start of what it prints
  } cases[] = {
      {{}, 2, "-dir is required\n"},
      {{"-dir", "/gw", "-stream", "S"}, 2, "-pos-dir is required\n"},
      {{"-dir", "/gw", "-pos-dir", "/pos"}, 2, "-stream is required\n"},
      {{"-dir", "/gw", "-pos-dir", "/pos", "-stream", "a.b"}, 2, "-stream \"a.b\" is no stream name"},
      {{"-dir", "/gw", "-pos-dir", "/pos", "-stream", "S", "-subject", "a..b"}, 2, "-subject \"a..b\" is no subject"},
      {{"-dir", "/gw", "-pos-dir", "/pos", "-stream", "S", "-subject", "a.>"}, 2, "-subject \"a.>\" is no subject"},
      {{"-dir", "/gw", "-pos-dir", "/pos", "-stream", "S", "-timeout", "0s"}, 2, "-timeout \"0s\" is no duration"},
      {{"-dir", "/gw", "-pos-dir", "/pos", "-stream", "S", "-timeout", "5d"}, 2, "-timeout \"5d\" is no duration"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\n"},
      {{"-h"}, 0, "Usage of spoolship:\n"},
  };
  // Each case runs on a fresh in-memory file system and compares only the start of err. The args
  // leave out the program name, as run expects.
  for (const Case& c : cases) {
    base::StringWriter err;
    auto fs = base::NewMemFileSystem();
    EXPECT_EQ(spoolship::run(c.args, err, *fs), c.code) << err.bytes();
    EXPECT_TRUE(err.bytes().starts_with(c.err)) << err.bytes();
  }
}

TEST(SpoolshipPositionTest, ReplacedWholeAndReadBack) {
  auto fs = base::NewMemFileSystem();
  ASSERT_FALSE(fs->MkdirAll("/pos", 0755));
  // A position file that does not exist yet reads as offset 0, not as an error.
  auto missing = spoolship::readPosition(*fs, "/pos/a.pos");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->offset, 0);

  ASSERT_FALSE(spoolship::writePosition(*fs, "/pos/a.pos", {0x0102030405060708, 0x0a0b0c0d}));
  // The file holds 12 bytes: the offset as 8 big-endian bytes, then the record count as 4
  // big-endian bytes.
  EXPECT_EQ(*fs->ReadFile("/pos/a.pos"), std::string("\1\2\3\4\5\6\7\x08\x0a\x0b\x0c\x0d", 12));
  EXPECT_EQ(*fs->ReadDir("/pos"), std::vector<std::string>{"a.pos"});  // no temporary file left
  auto read = spoolship::readPosition(*fs, "/pos/a.pos");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->offset, 0x0102030405060708);
  EXPECT_EQ(read->records, 0x0a0b0c0du);

  auto file = fs->OpenFile("/pos/b.pos", base::kWriteOnly | base::kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(base::WriteAll(**file, "short"));
  ASSERT_FALSE((*file)->Close());
  // Five bytes is shorter than the 12 a position needs, so reading fails rather than yielding a
  // partial position.
  EXPECT_FALSE(spoolship::readPosition(*fs, "/pos/b.pos").has_value());
  // Only the .log suffix is replaced; the dots inside the name stay.
  EXPECT_EQ(spoolship::positionFileName("p.kovrinx_gw.m.id.log"), "p.kovrinx_gw.m.id.pos");
}

TEST(SpoolshipSubjectTest, NamesTheBrokerTakes) {
  for (const char* ok : {"kovrinx.gw", "a", "a-b_c.d"}) EXPECT_TRUE(spoolship::isSubject(ok)) << ok;
  // Refused: an empty subject, an empty first, last or middle token, a space or tab, and either
  // wildcard as a token.
  for (const char* bad : {"", ".a", "a.", "a..b", "a b", "a.*", "a.>", "a\tb"}) {
    EXPECT_FALSE(spoolship::isSubject(bad)) << bad;
  }
  EXPECT_TRUE(spoolship::isStreamName("GW_1"));
  // Stream names refuse the dot, which subjects allow between tokens, and both path separators.
  for (const char* bad : {"", "a.b", "a/b", "a\\b", "a*", "a b"}) EXPECT_FALSE(spoolship::isStreamName(bad)) << bad;
}

// Acknowledges every message at once, but refuses the first try of one record.
class RefusingTransport : public spoolship::Transport {
 public:
  // refused_id is the one message id whose first Publish is answered with a failed Ack; every
  // other try is stored.
  explicit RefusingTransport(std::string refused_id) : refused_(std::move(refused_id)) {}
  int WakeFd() const override { return wake_.get(); }
  base::Error Ready() override { return {}; }
  // Publish itself always returns no error, so the refusal reaches the forwarder only through the
  // Ack. Each call adds one to the eventfd counter, which makes WakeFd readable.
  base::Error Publish(const spoolship::Message& msg) override {
    published.push_back(msg.id);
    base::Error err;
    if (msg.id == refused_ && !refused_once_) {
      refused_once_ = true;
      err = base::Errorf("refused");
    } else {
      stored.insert(msg.id);
    }
    acks_.push_back({msg.id, err});
    const uint64_t one = 1;
    EXPECT_EQ(::write(wake_.get(), &one, sizeof one), 8);
    return {};
  }
  std::vector<spoolship::Ack> TakeAcks() override {
    uint64_t count;
    // A read of an eventfd made without EFD_SEMAPHORE returns the summed count and resets it to
    // zero, so one read clears every wake-up before all pending acks are handed over.
    EXPECT_EQ(::read(wake_.get(), &count, sizeof count), 8);
    return std::exchange(acks_, {});
  }

  std::vector<std::string> published;
  std::set<std::string> stored;

 private:
  base::UniqueFd wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::string refused_;
  bool refused_once_ = false;
  std::vector<spoolship::Ack> acks_;
};

TEST(SpoolshipForwarderTest, ARefusedRecordIsSentAgainWithEverythingAfterIt) {
  testing_support::TempDir tmp;
  base::FileSystem& fs = base::OsFileSystem();
  const std::string gw = tmp.Join("gw"), pos = tmp.Join("pos");
  ASSERT_FALSE(fs.MkdirAll(gw, 0755));
  ASSERT_FALSE(fs.MkdirAll(pos, 0755));
  auto queue = fgw::NewFQueue(gw, "p", fgw::kGatewayDest, "m");
  ASSERT_TRUE(queue.has_value());
  auto file = queue->Create(fs, *fgw::NewFqueueHeader(1000, std::chrono::seconds(600)));
  ASSERT_TRUE(file.has_value());
  std::array<char, 64> scratch;
  std::vector<int64_t> offsets;
  // Seeking to the end after Create gives the offset just past the header, where the first frame
  // starts.
  int64_t at = *(*file)->Seek(0, base::Whence::kEnd);
  for (int i = 0; i < 6; ++i) {
    offsets.push_back(at);
    const std::string payload = base::Sprintf("record %d", i);
    ASSERT_FALSE(fgw::WriteFqueueData(**file, scratch, payload));
    // Each frame takes FrameHeaderSize bytes plus its payload, so offsets[i] is where record i's
    // frame begins and at ends as the file's length.
    at += static_cast<int64_t>(fgw::FrameHeaderSize + payload.size());
  }
  ASSERT_FALSE((*file)->Close());
  auto header = queue->OpenRead(fs);
  ASSERT_TRUE(header.has_value());
  // An id joins the queue's name, its header's creation time and the frame's offset with colons;
  // the published ids are compared against this form.
  auto id = [&](size_t i) {
    return base::Sprintf("%s:%d:%d", queue->Name(), header->header.createdtime(), offsets[i]);
  };

  RefusingTransport transport(id(2));
  auto watch = spoolship::DirWatch::Start(gw);
  ASSERT_TRUE(watch.has_value());
  base::StringWriter err;
  spoolship::ForwarderSettings settings{gw, pos, "kovrinx.gw", true};
  EXPECT_EQ(spoolship::Forwarder(settings, fs, transport, **watch, err).Run(), 0) << err.bytes();

  // All six went out in one window; the refusal sends the third and those after it again.
  EXPECT_EQ(transport.published,
            (std::vector<std::string>{id(0), id(1), id(2), id(3), id(4), id(5), id(2), id(3), id(4), id(5)}));
  // The std::set keeps each id once, so the repeats of records 3 to 5 do not raise the count above
  // six.
  EXPECT_EQ(transport.stored.size(), 6u);
  auto position = spoolship::readPosition(fs, pos + "/" + spoolship::positionFileName(queue->Name()));
  ASSERT_TRUE(position.has_value());
  // The position ends at the file's length with six records counted, although ten messages went
  // out.
  EXPECT_EQ(position->offset, at);
  EXPECT_EQ(position->records, 6u);
}

}  // namespace
