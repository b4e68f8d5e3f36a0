#include "base/big_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "base/io.h"

namespace base {
namespace {

// Growing across the switch from the heap to mapped memory keeps every byte.
TEST(BigBufferTest, KeepsContentWhileGrowing) {
  BigBuffer buffer;
  std::string expected;
  for (int i = 0; expected.size() < (size_t{9} << 20); ++i) {
    std::string piece(static_cast<size_t>(1 + i % 5000), static_cast<char>('a' + i % 26));
    buffer.Append(piece);
    expected += piece;
  }
  EXPECT_EQ(buffer.view(), expected);
  BigBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.size(), expected.size());
  EXPECT_EQ(buffer.size(), 0u);
  // Shrunk to far less than it held, it keeps what it holds and can grow again.
  moved.Resize(3 << 20);
  moved.ShrinkToFit();
  EXPECT_EQ(moved.view(), expected.substr(0, 3 << 20));
  moved.Append(expected.substr(3 << 20));
  EXPECT_EQ(moved.view(), expected);
  moved.Clear();
  EXPECT_EQ(moved.view(), "");
}

// A reader that has passed the start of a large buffer gives back whole huge pages only: what
// lies after the last whole page before the offset stays.
TEST(BigBufferTest, DiscardBeforeKeepsThePageTheOffsetIsIn) {
  const std::string expected((size_t{5} << 20) + 7, 'q');
  BigBuffer buffer;
  buffer.Append(expected);
  buffer.DiscardBefore((size_t{3} << 20) + 1);
  EXPECT_EQ(buffer.view().substr(kHugePageSize), expected.substr(kHugePageSize));
  EXPECT_EQ(buffer.size(), expected.size());
  BigBuffer small;
  small.Append("abc");
  small.DiscardBefore(2);
  EXPECT_EQ(small.view(), "abc");
}

TEST(BigBufferTest, ReadAllTakesEveryByte) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{65536}, size_t{5} << 20}) {
    std::string text(n, 'x');
    for (size_t i = 0; i < n; i += 4093) text[i] = static_cast<char>(i % 251);
    StringReader reader(text);
    BigBuffer out;
    ASSERT_TRUE(ReadAll(reader, out).ok());
    EXPECT_EQ(out.view(), text) << n;
  }
}

}  // namespace
}  // namespace base
