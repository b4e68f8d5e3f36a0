#include "base/buffered_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

// Hands out its chunks one per read, the last one together with err; then fails with
// ErrEOF. Counts the reads it was asked for.
class ChunkReader : public Reader {
 public:
  ChunkReader(std::vector<std::string> chunks, Error err) : chunks_(std::move(chunks)), err_(err) {}
  IoResult Read(std::span<char> buf) override {
    ++reads;
    if (next_ == chunks_.size()) return {0, ErrEOF};
    const std::string& chunk = chunks_[next_++];
    EXPECT_LE(chunk.size(), buf.size());
    chunk.copy(buf.data(), chunk.size());
    return {chunk.size(), next_ == chunks_.size() ? err_ : Error()};
  }
  int reads = 0;

 private:
  std::vector<std::string> chunks_;
  size_t next_ = 0;
  Error err_;
};

// Reads n bytes at a time until an error; returns the bytes and the error's text.
std::pair<std::string, std::string> Drain(Reader& r, size_t n) {
  std::string got;
  std::string buf(n, '\0');
  for (;;) {
    IoResult res = r.Read(buf);
    got.append(buf, 0, res.n);
    if (res.err) return {got, res.err.Text()};
  }
}

TEST(BufferedReaderTest, SmallReadsShareOneSourceRead) {
  ChunkReader source({"abcdefgh"}, {});
  BufferedReader r(source, 16);
  EXPECT_EQ(Drain(r, 3), std::make_pair(std::string("abcdefgh"), std::string("EOF")));
  EXPECT_EQ(source.reads, 2);  // the bytes, then the end
}

TEST(BufferedReaderTest, ErrorComesAfterTheBytesThatCameWithIt) {
  const Error failure = Error::New("read /q/x.log: input/output error");
  ChunkReader source({"abc", "defg"}, failure);
  BufferedReader r(source, 16);
  EXPECT_EQ(Drain(r, 2), std::make_pair(std::string("abcdefg"), failure.Text()));
}

TEST(BufferedReaderTest, LargeReadsBypassTheBuffer) {
  ChunkReader source({"0123456789abcdef"}, {});
  BufferedReader r(source, 4);
  std::string buf(16, '\0');
  IoResult res = r.Read(buf);
  EXPECT_EQ(res.n, 16u);
  EXPECT_EQ(buf, "0123456789abcdef");
}

TEST(BufferedReaderTest, ReadFullAcrossRefills) {
  ChunkReader source({"ab", "cdef", "g"}, {});
  BufferedReader r(source, 4);
  std::string buf(5, '\0');
  IoResult res = ReadFull(r, buf);
  EXPECT_TRUE(res.err.ok());
  EXPECT_EQ(buf, "abcde");
  res = ReadFull(r, buf);
  EXPECT_EQ(res.n, 2u);
  EXPECT_TRUE(Is(res.err, ErrUnexpectedEOF));
}

}  // namespace
}  // namespace base
