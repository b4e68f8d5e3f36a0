#include "base/random.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace base {
namespace {

using ::testing::MatchesRegex;

// Also run with getrandom failing (ENOSYS, or EINTR a few times), where the bytes must still come.
TEST(RandomTest, FillsTheWholeBufferWithFreshBytes) {
  std::array<unsigned char, 600> a{}, b{};  // more than one getrandom call returns at once
  ASSERT_FALSE(RandomBytes(a));
  ASSERT_FALSE(RandomBytes(b));
  EXPECT_NE(a, b);
  // 600 bytes of which the last 64 are all zero would mean the tail was never written.
  EXPECT_NE(std::count(a.end() - 64, a.end(), 0), 64);
}

TEST(RandomTest, UuidsAreVersion4WithTheRfcVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid uuid = NewRandomUuid().value();
    EXPECT_THAT(uuid.String(), MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    seen.insert(uuid.String());
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomTest, UuidForms) {
  const Uuid uuid{{0x1b, 0x4e, 0x28, 0xba, 0x2f, 0xa1, 0x41, 0xd2, 0x88, 0x3f, 0x00, 0x16, 0xd3, 0xcc, 0xa4, 0x27}};
  EXPECT_EQ(uuid.String(), "1b4e28ba-2fa1-41d2-883f-0016d3cca427");
  EXPECT_EQ(uuid.Hex(), "1b4e28ba2fa141d2883f0016d3cca427");
}

}  // namespace
}  // namespace base
