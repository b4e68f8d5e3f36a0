/*
 * Checks BufferedWriter against RecordingWriter, which keeps each write it receives. Small writes
 * stay buffered until Flush, oversized ones go straight through in order, and the first failure of
 * the destination comes back from every later call.
 */
#include "base/buffered_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

// Records each write it is handed; fails every write once fail_from writes have been taken.
class RecordingWriter : public Writer {
 public:
  IoResult Write(std::string_view data) override {
    // Fails by the count of writes already taken: with fail_from 1 the first write passes and
    // every later one fails.
    if (writes.size() >= fail_from) return {0, Error::New("write /dev/out: no space left on device")};
    writes.emplace_back(data);
    return {data.size(), {}};
  }
  std::vector<std::string> writes;
  size_t fail_from = SIZE_MAX;
};

TEST(BufferedWriterTest, GathersSmallWritesUntilFlush) {
  RecordingWriter dest;
  BufferedWriter w(dest, 8);
  for (std::string_view part : {"ab", "cd", "ef"}) {
    IoResult r = w.Write(part);
    EXPECT_EQ(r.n, 2u);
    EXPECT_TRUE(r.err.ok());
  }
  EXPECT_TRUE(dest.writes.empty());
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(dest.writes, std::vector<std::string>{"abcdef"});
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(dest.writes.size(), 1u);  // nothing left to hand on
}

TEST(BufferedWriterTest, KeepsOrderAroundWritesLargerThanTheBuffer) {
  RecordingWriter dest;
  BufferedWriter w(dest, 4);
  ASSERT_TRUE(w.Write("ab").err.ok());
  // With capacity 4, "ab" is drained first, then the six bytes go straight to dest because they
  // are not smaller than the buffer.
  ASSERT_TRUE(w.Write("cdefgh").err.ok());
  ASSERT_TRUE(w.Write("ij").err.ok());
  ASSERT_TRUE(w.Write("klm").err.ok());  // does not fit beside "ij": "ij" goes first
  ASSERT_TRUE(w.Flush().ok());
  EXPECT_EQ(dest.writes, (std::vector<std::string>{"ab", "cdefgh", "ij", "klm"}));
}

TEST(BufferedWriterTest, FirstFailureStays) {
  RecordingWriter dest;
  dest.fail_from = 1;
  BufferedWriter w(dest, 4);
  ASSERT_TRUE(w.Write("abc").err.ok());
  ASSERT_TRUE(w.Write("de").err.ok());  // hands "abc" on
  IoResult r = w.Write("fghij");        // "de" fails
  // n is 0 because "fghij" was never taken: the drain failed before it could be stored.
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err.Text(), "write /dev/out: no space left on device");
  EXPECT_EQ(w.Write("k").err.Text(), "write /dev/out: no space left on device");
  EXPECT_EQ(w.Flush().Text(), "write /dev/out: no space left on device");
  EXPECT_EQ(dest.writes, std::vector<std::string>{"abc"});
}

}  // namespace
}  // namespace base
