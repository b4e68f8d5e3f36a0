/*
 * Tests readPosFile on real files in a temporary directory: the decoding and sign of both fields,
 * the empty file, bytes after the twelfth, the error text for each short size, and the error of a
 * file that does not exist.
 */
#include "fgw/cmd/pos_file.h"

#include <gtest/gtest.h>

#include "base/fs/filesystem.h"
#include "testing/temp_dir.h"

namespace spoolpeek {
namespace {

using testing_support::TempDir;
using testing_support::WriteFileOrDie;

TEST(ReadPosFileTest, ReadsBigEndianFields) {
  struct Case {
    std::string bytes;
    int64_t offset;
    uint32_t processed;
  } cases[] = {
      {"", 0, 0},
      {std::string("\0\0\0\0\0\0\x01\x02\0\0\0\x07", 12), 258, 7},
      {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), -1, 4294967295u},
      {std::string("\x7F\0\0\0\0\0\0\0\x80\0\0\0", 12), INT64_C(0x7F00000000000000), 0x80000000u},
      {std::string("\0\0\0\0\0\0\0\x15\0\0\0\x02trailing bytes", 26), 21, 2},  // only twelve are read
  };
  TempDir dir;
  const std::string path = dir.Join("consumer.pos");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    // Each case rewrites the same path, so the file holds exactly that case's bytes.
    WriteFileOrDie(path, c.bytes);
    auto position = readPosFile(base::OsFileSystem(), path);
    ASSERT_TRUE(position.has_value()) << position.error().Text();
    EXPECT_EQ(position->offset, c.offset);
    EXPECT_EQ(position->processed_events, c.processed);
  }
}

// The sizes trace where the error changes. At 1 and 7 bytes the offset is cut. At 8 the offset is
// whole and the count has no bytes, which readPosition reports as EOF, not unexpected EOF. At 9
// and 11 the count is cut.
TEST(ReadPosFileTest, ShortFilesNameTheMissingField) {
  struct Case {
    size_t size;
    std::string want;
  } cases[] = {
      {1, "failed to read current offset: unexpected EOF"},
      {7, "failed to read current offset: unexpected EOF"},
      {8, "failed to read processed events count: EOF"},
      {9, "failed to read processed events count: unexpected EOF"},
      {11, "failed to read processed events count: unexpected EOF"},
  };
  TempDir dir;
  const std::string path = dir.Join("consumer.pos");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    WriteFileOrDie(path, std::string(c.size, '\x01'));
    auto position = readPosFile(base::OsFileSystem(), path);
    ASSERT_FALSE(position.has_value());
    EXPECT_EQ(position.error().Text(), c.want);
  }
}

TEST(ReadPosFileTest, MissingFileIsTheOpenError) {
  TempDir dir;
  const std::string path = dir.Join("absent.pos");
  auto position = readPosFile(base::OsFileSystem(), path);
  ASSERT_FALSE(position.has_value());
  // The open error is passed on unwrapped, so it still matches ErrNotExist and its text carries no
  // prefix from readPosFile.
  EXPECT_TRUE(base::Is(position.error(), base::ErrNotExist));
  EXPECT_EQ(position.error().Text(), "open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace spoolpeek
