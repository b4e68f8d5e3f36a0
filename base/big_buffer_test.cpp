#include "base/big_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/io.h"

namespace base {
namespace {

// Growing across the switch from the heap to mapped memory keeps every byte.
TEST(BigBufferTest, KeepsContentWhileGrowing) {
  BigBuffer buffer;
  std::string expected;
  for (int i = 0; expected.size() < (size_t{9} << 20); ++i) {
    std::string piece(1 + i % 5000, static_cast<char>('a' + i % 26));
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

// A container grows from heap blocks into mappings of sizes that are no whole number of huge
// pages, and each is given back as it was taken.
TEST(BigAllocatorTest, ContainerKeepsItsElementsAcrossSizes) {
  std::vector<std::array<char, 40>, BigAllocator<std::array<char, 40>>> items;
  for (size_t i = 0; i < 300'000; ++i) {
    items.push_back({});
    items.back().fill(static_cast<char>(i % 251));
  }
  for (size_t i = 0; i < items.size(); i += 997) ASSERT_EQ(items[i][39], static_cast<char>(i % 251)) << i;
  items.shrink_to_fit();
  EXPECT_EQ(items.back()[0], static_cast<char>((items.size() - 1) % 251));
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
