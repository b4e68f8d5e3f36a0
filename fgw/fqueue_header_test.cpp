#include "fgw/fqueue_header.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/hex.h"
#include "fgw/fgw.pb.h"  // protoc's code for fgw.proto, the reference
#include "fgw/testing/fixtures.h"

namespace fgw {
namespace {

using Reference = ::FQueueHeader;

using fixtures::Bytes;

TEST(FQueueHeaderTest, EncodesAsProtobufDoes) {
  struct Values {
    int32_t version;
    uint32_t maxcount;
    int64_t created, outdate;
  } cases[] = {{0, 0, 0, 0}, {0, 1000, 1700000000, 1700000600}, {-1, UINT32_MAX, INT64_MIN, INT64_MAX}, {7, 1, -5, 0}};
  for (const Values& v : cases) {
    FQueueHeader ours;
    ours.set_version(v.version);
    ours.set_maxcount(v.maxcount);
    ours.set_createdtime(v.created);
    ours.set_outdatetime(v.outdate);
    Reference reference;
    reference.set_version(v.version);
    reference.set_maxcount(v.maxcount);
    reference.set_createdtime(v.created);
    reference.set_outdatetime(v.outdate);
    EXPECT_EQ(ours.SerializeAsString(), reference.SerializeAsString()) << v.version << " " << v.maxcount;
  }
}

// Reads text with both parsers and reports where they differ.
void ExpectSameReading(const std::string& text) {
  FQueueHeader ours;
  ours.set_maxcount(99);  // a parse starts from an empty message
  Reference reference;
  const bool ours_ok = ours.ParseFromArray(text.data(), static_cast<int>(text.size()));
  const bool reference_ok = reference.ParseFromArray(text.data(), static_cast<int>(text.size()));
  const std::string hex = base::HexBytes(text);
  ASSERT_EQ(ours_ok, reference_ok) << hex;
  if (!ours_ok) return;
  EXPECT_EQ(ours.version(), reference.version()) << hex;
  EXPECT_EQ(ours.maxcount(), reference.maxcount()) << hex;
  EXPECT_EQ(ours.createdtime(), reference.createdtime()) << hex;
  EXPECT_EQ(ours.outdatetime(), reference.outdatetime()) << hex;
}

TEST(FQueueHeaderTest, ParsesAsProtobufDoes) {
  const std::string written =
      Bytes({0x50, 0xE8, 0x07, 0xA0, 0x01, 0x80, 0xE2, 0xCF, 0xAA, 0x06, 0xA8, 0x01, 0xD8, 0xE6, 0xCF, 0xAA, 0x06});
  const std::string cases[] = {
      written,
      "",
      Bytes({0xA8, 0x01, 0x05, 0x50, 0x01, 0x50, 0x02}),                                // any order; the last one wins
      Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),        // version -1
      Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),        // bits beyond 64
      Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),  // eleven bytes
      Bytes({0x50, 0x80, 0x80, 0x80, 0x80, 0x10}),                                      // maxCount beyond 32 bits
      Bytes({0x18, 0x05, 0x21, 1, 2, 3, 4, 5, 6, 7, 8, 0x2D, 1, 2, 3, 4, 0x32, 0x02, 'a', 'b', 0x50, 0x03}),
      Bytes({0x52, 0x01, 0x07, 0x50, 0x04}),        // maxCount as bytes: unknown
      Bytes({0x55, 1, 2, 3, 4}),                    // maxCount as fixed32
      Bytes({0x1B, 0x08, 0x01, 0x1C, 0x50, 0x06}),  // a group of field 3
      Bytes({0x1B, 0x2B, 0x2C, 0x1C}),              // nested groups
      Bytes({0x1B, 0x24}),                          // a group ended by another number
      Bytes({0x1C}),                                // an end without a start
      Bytes({0x1B, 0x08, 0x01}),                    // a group not ended
      Bytes({0x00, 0x01}),                          // field number 0
      Bytes({0x07, 0x01}),                          // wire type 7
      Bytes({0x0E, 0x01}),                          // wire type 6
      Bytes({0x32, 0x05, 'a'}),                     // bytes cut short
      Bytes({0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),  // a length beyond int32
      Bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x01}),  // a tag beyond 32 bits
      Bytes({0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}),  // the largest field number
      Bytes({0x50}),
      Bytes({0x50, 0x80}),
  };
  for (const std::string& text : cases) ExpectSameReading(text);
  for (size_t n = 0; n < written.size(); ++n) ExpectSameReading(written.substr(0, n));
}

// Whatever the bytes, the two parsers agree: random texts and damaged copies of a header.
TEST(FQueueHeaderTest, ParsesRandomBytesAsProtobufDoes) {
  std::mt19937 gen(12345);
  const std::string written =
      Bytes({0x50, 0xE8, 0x07, 0xA0, 0x01, 0x80, 0xE2, 0xCF, 0xAA, 0x06, 0xA8, 0x01, 0xD8, 0xE6, 0xCF, 0xAA, 0x06});
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    if (i % 2 == 0) {
      text.resize(gen() % 33);
      for (char& c : text) c = static_cast<char>(gen());
    } else {
      text = written;
      for (auto k = 1 + gen() % 3; k > 0; --k) text[gen() % text.size()] = static_cast<char>(gen());
    }
    ExpectSameReading(text);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace fgw
