/*
 * Tests header building and encoding: the bounds and time rounding of NewFqueueHeader, the exact
 * bytes at the start of a new queue file, and that protoc decodes them as standard proto3.
 */
#include "fgw/header_io.h"

#include <gtest/gtest.h>

#include "fgw/errors.h"
#include "fgw/fqueue.h"
#include "fgw/testing/fixtures.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace fgw {
namespace {

using namespace std::chrono_literals;
using fixtures::Bytes;
using fixtures::FixedClock;
using fixtures::kNow;

// 3600 s is accepted and one nanosecond more is not. A zero or negative ttl is accepted. When both
// bounds fail, max count is reported, the reverse of the reader's order.
TEST(NewFqueueHeader, Bounds) {
  struct Case {
    uint32_t max_count;
    std::chrono::nanoseconds ttl;
    base::Error want;
  } cases[] = {
      {1000, 3600s, {}},
      {1000, 600s, {}},
      {0, 0s, {}},
      {1000, -30s, {}},
      {1001, 600s, ErrInvalidMaxCount},
      {UINT32_MAX, 600s, ErrInvalidMaxCount},
      {1000, 3600s + 1ns, ErrInvalidTTL},
      {1001, 3601s, ErrInvalidMaxCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "maxCount " << c.max_count << ", ttl " << c.ttl.count() << " ns");
    auto header = NewFqueueHeader(c.max_count, c.ttl, FixedClock);
    if (c.want) {
      ASSERT_FALSE(header.has_value());
      EXPECT_EQ(header.error(), c.want);  // bare, not wrapped
      continue;
    }
    ASSERT_TRUE(header.has_value()) << header.error().Text();
    EXPECT_EQ(header->version(), 0);
    EXPECT_EQ(header->maxcount(), c.max_count);
    EXPECT_EQ(header->createdtime(), kNow);
    // The ttls in the table are whole seconds, so the truncating cast matches the floored sum.
    EXPECT_EQ(header->outdatetime(), kNow + std::chrono::duration_cast<std::chrono::seconds>(c.ttl).count());
  }
}

// outdateTime is the instant now + ttl in whole seconds, not now plus the ttl's whole seconds.
TEST(NewFqueueHeader, OutdateTimeRoundsTheSumDown) {
  // The clock stands 700 ms past kNow. Flooring the sum gives kNow + 2, while adding the ttl's
  // whole second would give kNow + 1.
  auto clock = [] { return FixedClock() + 700ms; };
  auto header = NewFqueueHeader(1000, 1500ms, clock);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->createdtime(), kNow);
  EXPECT_EQ(header->outdatetime(), kNow + 2);
}

// The whole start of a new queue file: length prefix and a 17-byte header in field order.
TEST(HeaderEncoding, LayoutOfANewQueueFile) {
  testing_support::TempDir dir;
  auto queue = NewFQueue(dir.path(), "src", "dst", "method");
  auto header = NewFqueueHeader(1000, 600s, FixedClock);
  ASSERT_TRUE(queue && header);
  ASSERT_TRUE(queue->Create(base::OsFileSystem(), *header).has_value());

  // The expected bytes are the 4-byte prefix and the 17-byte header, with no version field because
  // proto3 does not encode a zero value.
  EXPECT_EQ(testing_support::ReadFileOrDie(queue->String()),
            Bytes({0x00, 0x00, 0x00, 0x11,                       // length 17
                   0x50, 0xE8, 0x07,                             // maxCount 1000
                   0xA0, 0x01, 0x80, 0xE2, 0xCF, 0xAA, 0x06,     // createdTime 1700000000
                   0xA8, 0x01, 0xD8, 0xE6, 0xCF, 0xAA, 0x06}));  // outdateTime 1700000600
}

// An independent decoder, protoc itself, reads the header as standard proto3.
TEST(HeaderEncoding, ProtocDecodesTheHeader) {
  testing_support::TempDir dir;
  auto queue = NewFQueue(dir.path(), "src", "dst", "method");
  auto header = NewFqueueHeader(1000, 600s, FixedClock);
  ASSERT_TRUE(queue && header);
  ASSERT_TRUE(queue->Create(base::OsFileSystem(), *header).has_value());
  const std::string file = testing_support::ReadFileOrDie(queue->String());
  ASSERT_EQ(file.size(), 21u);
  // Dropping the 4-byte prefix leaves the raw message, which is what protoc reads.
  testing_support::WriteFileOrDie(dir.Join("header.bin"), file.substr(4));

  // The protoc path and the source directory come from build-time macros; each path is
  // single-quoted for the shell. stderr also goes to decoded.txt, so a failure shows protoc's own
  // message.
  const std::string command = std::string("'") + FGW_PROTOC + "' --decode=FQueueHeader --proto_path='" +
                              FGW_SOURCE_DIR + "' '" + FGW_SOURCE_DIR + "/fgw.proto' < '" + dir.Join("header.bin") +
                              "' > '" + dir.Join("decoded.txt") + "' 2>&1";
  ASSERT_EQ(testing_support::RunProcess({"/bin/sh", "-c", command}).exit_code, 0)
      << testing_support::ReadFileOrDie(dir.Join("decoded.txt"));
  EXPECT_EQ(testing_support::ReadFileOrDie(dir.Join("decoded.txt")),
            "maxCount: 1000\n"
            "createdTime: 1700000000\n"
            "outdateTime: 1700000600\n");
}

}  // namespace
}  // namespace fgw
