/*
 * Checks the record-frame functions from both sides. WriteFqueueData and the Begin/EndFqueueFrame
 * pair are held against exact bytes, call counts and write failures. ReadFqueueData reads frames
 * that the fixture writes with WriteFqueueData and then cuts short, overwrites or replaces with
 * raw bytes. RecordingWriter stands in for a file so a test can count Write calls and force short
 * or failing writes. The fixture's StringReader is made on the first Read and then kept, so
 * successive reads walk the frames in order.
 */
#include "fgw/io.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "fgw/errors.h"
#include "fgw/testing/fixtures.h"

namespace fgw {
namespace {

using base::ErrEOF;
using base::ErrUnexpectedEOF;

using fixtures::Bytes;

// Records every Write call; can take fewer bytes than offered, or fail.
class RecordingWriter : public base::Writer {
 public:
  // Keeps a view of what it was offered rather than a copy, takes at most accept bytes, and
  // reports fail with however many it took, so a test can set up a short write with or without an
  // error.
  base::IoResult Write(std::string_view data) override {
    calls.push_back(data);
    size_t n = std::min(data.size(), accept);
    bytes.append(data.substr(0, n));
    return {n, fail};
  }

  std::vector<std::string_view> calls;  // valid only during the WriteFqueueData call
  std::string bytes;
  // SIZE_MAX takes everything offered; a smaller value makes the write short.
  size_t accept = SIZE_MAX;
  base::Error fail;
};

TEST(WriteFqueueData, FrameLayout) {
  struct Case {
    std::string payload;
    std::string frame;
  } cases[] = {
      {"abc", Bytes({0x7E, 0, 0, 0, 3, 0x7E, 'a', 'b', 'c'})},
      {"", Bytes({0x7E, 0, 0, 0, 0, 0x7E})},
      {std::string(0x010203, 'z'), Bytes({0x7E, 0, 1, 2, 3, 0x7E}) + std::string(0x010203, 'z')},
  };
  // The first two frames fit in these 1024 bytes with their 6-byte header, but the third (0x010203
  // = 66051 bytes of payload) does not, so the scratch path and the own-buffer path must both give
  // this layout.
  std::array<char, 1024> scratch;
  for (const Case& c : cases) {
    base::StringWriter out;
    ASSERT_FALSE(WriteFqueueData(out, scratch, c.payload));
    EXPECT_EQ(out.bytes(), c.frame) << "payload of " << c.payload.size() << " bytes";
  }
}

TEST(WriteFqueueData, FrameThatFitsTheScratchIsWrittenOnce) {
  std::array<char, 1024> scratch;
  scratch.fill('#');
  RecordingWriter out;
  // 1018 + 6 = 1024 fills the scratch exactly, the largest frame that still uses it; the length
  // 1018 is 0x03FA.
  const std::string payload(1018, 'p');
  ASSERT_FALSE(WriteFqueueData(out, scratch, payload));
  ASSERT_EQ(out.calls.size(), 1u);
  EXPECT_EQ(out.calls[0].size(), 1024u);
  EXPECT_EQ(out.bytes, Bytes({0x7E, 0, 0, 0x03, 0xFA, 0x7E}) + payload);
}

TEST(WriteFqueueData, LargerFrameIsStillWrittenOnceAndLeavesTheScratchAlone) {
  std::array<char, 1024> scratch;
  scratch.fill('#');
  RecordingWriter out;
  // One byte more (1019 = 0x03FB, a 1025-byte frame) no longer fits, so the frame gets its own
  // buffer and the scratch must still be all '#'.
  const std::string payload(1019, 'p');
  ASSERT_FALSE(WriteFqueueData(out, scratch, payload));
  ASSERT_EQ(out.calls.size(), 1u);
  EXPECT_EQ(out.bytes, Bytes({0x7E, 0, 0, 0x03, 0xFB, 0x7E}) + payload);
  EXPECT_EQ(std::string_view(scratch.data(), scratch.size()), std::string(1024, '#'));
}

TEST(WriteFqueueData, FramesBuiltInPlaceMatchAndGoBackToBack) {
  base::StringWriter written;
  std::string built;
  for (std::string_view payload : {"a", "", "bc"}) {
    // An empty scratch sends every frame through its own buffer; the frames built in place must
    // equal these byte for byte.
    ASSERT_FALSE(WriteFqueueData(written, {}, payload));
    const size_t begin = BeginFqueueFrame(built);
    built += payload;
    ASSERT_FALSE(EndFqueueFrame(built, begin));
  }
  EXPECT_EQ(built, Bytes({0x7E, 0, 0, 0, 1, 0x7E, 'a', 0x7E, 0, 0, 0, 0, 0x7E, 0x7E, 0, 0, 0, 2, 0x7E, 'b', 'c'}));
  EXPECT_EQ(written.bytes(), built);
}

TEST(WriteFqueueData, PayloadLimit) {
  const std::string largest(MaxDataSize, 'm');
  base::StringWriter out;
  // MaxDataSize itself is accepted; one byte more is refused before any Write call, so
  // rejected.calls stays empty.
  ASSERT_FALSE(WriteFqueueData(out, {}, largest));
  EXPECT_EQ(out.bytes().size(), FrameHeaderSize + MaxDataSize);

  RecordingWriter rejected;
  base::Error err = WriteFqueueData(rejected, {}, largest + "m");
  EXPECT_EQ(err.Text(), "data size 10485761 exceeds maximum 10485760: invalid message size");
  EXPECT_TRUE(base::Is(err, ErrInvalidMessageSize));
  EXPECT_TRUE(rejected.calls.empty());

  // The oversized frame built in place is removed, header and all, leaving only the text before
  // begin.
  std::string built = "before";
  const size_t begin = BeginFqueueFrame(built);
  built += largest + "m";
  EXPECT_EQ(EndFqueueFrame(built, begin).Text(), err.Text());
  EXPECT_EQ(built, "before");
}

TEST(WriteFqueueData, WriteFailures) {
  std::array<char, 64> scratch;

  RecordingWriter failing;
  // 3 bytes of the 9-byte frame are taken along with an error, and that error is returned
  // unchanged.
  failing.accept = 3;
  failing.fail = base::Error::New("write /q/f: no space left on device");
  EXPECT_EQ(WriteFqueueData(failing, scratch, "abc"), failing.fail);

  RecordingWriter silent_short;
  // 8 of the 9 bytes are taken with no error; the short write alone turns into ErrUnexpectedEOF.
  silent_short.accept = 8;
  EXPECT_EQ(WriteFqueueData(silent_short, scratch, "abc"), ErrUnexpectedEOF);
}

// Reads frames back from bytes that the tests write and then damage on purpose.
class ReadFqueueDataTest : public ::testing::Test {
 protected:
  // Appends a whole frame to contents_; SetByte and ShrinkSize then damage it by offset within all
  // the frames written so far.
  void Write(std::string_view payload) {
    base::StringWriter out;
    ASSERT_FALSE(WriteFqueueData(out, {}, payload));
    contents_ += out.bytes();
  }
  void Append(const std::string& raw) { contents_ += raw; }
  void SetByte(size_t offset, int value) { contents_.at(offset) = static_cast<char>(value); }
  void ShrinkSize(size_t bytes) { contents_.resize(contents_.size() - bytes); }

  // The next frame, from where the previous Read stopped.
  ReadResult Read(std::string payload = {}) {
    // Tests write and damage all their bytes before the first Read, which is when the reader is
    // made over them.
    if (!source_) source_.emplace(contents_);
    return ReadFqueueData(*source_, frame_, std::move(payload));
  }

 private:
  std::string contents_;
  std::optional<base::StringReader> source_;
  // Holds the six header bytes for every Read.
  std::array<char, FrameHeaderSize> frame_;
};

TEST_F(ReadFqueueDataTest, ReadsFramesInOrderThenEOF) {
  Write("");
  Write("abc");
  Write(std::string(5000, 'x'));
  // Each consumed is 6 plus the payload's length (6, 9 and 5006); after the last frame, ErrEOF
  // with 0 consumed marks a clean end.
  ReadResult r = Read();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.payload, "");
  EXPECT_EQ(r.consumed, 6);
  r = Read();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.payload, "abc");
  EXPECT_EQ(r.consumed, 9);
  r = Read();
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.payload, std::string(5000, 'x'));
  EXPECT_EQ(r.consumed, 5006);
  r = Read();
  EXPECT_EQ(r.err, ErrEOF);
  EXPECT_EQ(r.consumed, 0);
}

TEST_F(ReadFqueueDataTest, LargestPayloadReadsBack) {
  Write(std::string(MaxDataSize, 'm'));
  ReadResult r = Read();
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.payload.size(), MaxDataSize);
  EXPECT_EQ(r.consumed, static_cast<int64_t>(FrameHeaderSize + MaxDataSize));
}

// A consumer hands the previous payload's buffer back for the next read: what it still holds
// must not show through, neither in the next payload nor after a damaged frame.
TEST_F(ReadFqueueDataTest, ABufferHandedBackGivesOnlyTheNextPayload) {
  Write("first, the longer one");
  Write("second");
  Write("third");
  // The first frame is 6 + 21 = 27 bytes and the second 6 + 6 = 12, so offset 39 is where the
  // third frame starts.
  SetByte(27 + 12, 0x7F);  // the third frame's first marker
  ReadResult r = Read();
  ASSERT_FALSE(r.err) << r.err.Text();
  // The buffer handed back holds 21 bytes, and "second" is shorter, so any leftover would show as
  // trailing bytes.
  r = Read(std::move(r.payload));
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.payload, "second");
  r = Read(std::move(r.payload));
  EXPECT_EQ(r.err, ErrUnexpectedEOF);
  // Even after the damaged frame, the buffer handed back comes out empty and does not still hold
  // "second".
  EXPECT_EQ(r.payload, "");
}

// The error paths of the reader follow.

TEST_F(ReadFqueueDataTest, BadFirstMarkerIsUnexpectedEOF) {
  Write("abc");
  // With 0x7F in place of the first 0x7E the whole header is still read, so 6 bytes count as
  // consumed although the frame is refused.
  SetByte(0, 0x7F);
  ReadResult r = Read();
  EXPECT_EQ(r.err, ErrUnexpectedEOF);
  EXPECT_EQ(r.consumed, 6);
  EXPECT_EQ(r.payload, "");
}

TEST_F(ReadFqueueDataTest, BadSecondMarkerIsUnexpectedEOF) {
  Write("abc");
  SetByte(5, 0x00);
  ReadResult r = Read();
  EXPECT_EQ(r.err, ErrUnexpectedEOF);
  EXPECT_EQ(r.consumed, 6);
}

TEST_F(ReadFqueueDataTest, LengthAboveLimitIsInvalidMessageSize) {
  // One past MaxDataSize (0x00A00000); the read error is worded differently from the write error
  // for the same limit.
  Append(Bytes({0x7E, 0x00, 0xA0, 0x00, 0x01, 0x7E}));  // 10485761
  ReadResult r = Read();
  EXPECT_EQ(r.err.Text(), "size 10485761 exceeds the limit 10485760: invalid message size");
  EXPECT_TRUE(base::Is(r.err, ErrInvalidMessageSize));
  EXPECT_EQ(r.consumed, 6);
  EXPECT_EQ(r.payload, "");
}

TEST_F(ReadFqueueDataTest, LengthWithTopBitSetIsInvalidMessageSize) {
  // The largest 4-byte length is reported as unsigned 4294967295, not as a negative number.
  Append(Bytes({0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E}));
  ReadResult r = Read();
  EXPECT_EQ(r.err.Text(), "size 4294967295 exceeds the limit 10485760: invalid message size");
  EXPECT_EQ(r.consumed, 6);
}

TEST_F(ReadFqueueDataTest, FrameHeaderWithoutPayloadIsEOF) {
  Write("12345");
  // Dropping all 5 payload bytes leaves a whole header and no payload: ErrEOF rather than
  // ErrUnexpectedEOF, with the header's 6 bytes counted.
  ShrinkSize(5);
  ReadResult r = Read();
  EXPECT_EQ(r.err, ErrEOF);
  EXPECT_EQ(r.consumed, 6);
}

TEST_F(ReadFqueueDataTest, PartialPayloadIsUnexpectedEOF) {
  Write("12345");
  // 2 of the 5 payload bytes remain, so 6 + 2 = 8 are consumed and the partial payload is not
  // returned.
  ShrinkSize(3);
  ReadResult r = Read();
  EXPECT_EQ(r.err, ErrUnexpectedEOF);
  EXPECT_EQ(r.consumed, 8);
  EXPECT_EQ(r.payload, "");
}

// A damaged length, or a writer still at work, must not cost the memory the length claims.
TEST_F(ReadFqueueDataTest, LengthBeyondTheInputTakesOnlyTheMemoryOfWhatIsThere) {
  // A length of exactly MaxDataSize passes the size check, but only 3 bytes follow: 6 + 3 = 9
  // consumed, and the capacity shows the buffer was not sized by the claimed length.
  Append(Bytes({0x7E, 0x00, 0xA0, 0x00, 0x00, 0x7E}) + "abc");  // claims 10485760 bytes
  ReadResult r = Read();
  EXPECT_EQ(r.err, ErrUnexpectedEOF);
  EXPECT_EQ(r.consumed, 9);
  EXPECT_LT(r.payload.capacity(), size_t{1} << 20);
}

TEST_F(ReadFqueueDataTest, PartialFrameHeaderIsUnexpectedEOFWithNothingConsumed) {
  Write("abc");
  Write("def");
  // The second frame is 9 bytes, so dropping 6 leaves only its first 3 header bytes; that short
  // header counts nothing as consumed.
  ShrinkSize(6);
  EXPECT_EQ(Read().payload, "abc");
  ReadResult r = Read();
  EXPECT_EQ(r.err, ErrUnexpectedEOF);
  EXPECT_EQ(r.consumed, 0);
}

TEST(ReadFqueueData, ReadErrorPassesThrough) {
  struct FailingReader : base::Reader {
    // Fails on the very first read, before any header byte arrives; the error comes back unchanged
    // with 0 consumed.
    base::IoResult Read(std::span<char>) override { return {0, err}; }
    base::Error err = base::Error::New("read /q/f: input/output error");
  } reader;
  std::array<char, FrameHeaderSize> frame;
  ReadResult r = ReadFqueueData(reader, frame);
  EXPECT_EQ(r.err, reader.err);
  EXPECT_EQ(r.consumed, 0);
}

}  // namespace
}  // namespace fgw
