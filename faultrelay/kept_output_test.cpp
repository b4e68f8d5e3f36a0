#include "faultrelay/kept_output.h"

#include <gtest/gtest.h>

namespace faultrelay {
namespace {

// Writes text in pieces of the given size (0: in one piece).
std::string Keep(const std::string& text, size_t piece, size_t head = 4, size_t tail = 6) {
  KeptOutput kept(head, tail);
  if (piece == 0) piece = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += piece) {
    base::IoResult r = kept.Write(std::string_view(text).substr(at, piece));
    EXPECT_TRUE(r.err.ok());
    EXPECT_EQ(r.n, std::min(piece, text.size() - at));
  }
  EXPECT_EQ(kept.total(), text.size());
  return kept.Contents();
}

TEST(KeptOutputTest, KeepsHeadAndTailWithTheCountOfWhatLiesBetween) {
  struct Case {
    std::string text, kept;
  } cases[] = {
      {"", ""},
      {"abcdefghij", "abcdefghij"},  // exactly both limits: all of it
      {"abcdefghijk", "abcd\n[... 1 byte left out ...]\nfghijk"},
      {"abc\nXXXXXXXXXXuvwxyz", "abc\n[... 10 bytes left out ...]\nuvwxyz"},
      {"abcdXXXXXXXX\n\nwxyz", "abcd\n[... 8 bytes left out ...]\n\n\nwxyz"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {0, 1, 3, 7}) {
      EXPECT_EQ(Keep(c.text, piece), c.kept) << c.text << " in pieces of " << piece;
    }
  }
}

TEST(KeptOutputTest, LongStreamsKeepTheirDefaultHeadAndTail) {
  std::string text;
  for (int i = 0; text.size() < 1000000; ++i) text += std::to_string(i) + "\n";
  KeptOutput kept;
  for (size_t at = 0; at < text.size(); at += 65536) ASSERT_TRUE(kept.Write(text.substr(at, 65536)).err.ok());
  std::string head = text.substr(0, kKeptHeadBytes);
  std::string tail = text.substr(text.size() - kKeptTailBytes);
  std::string marker =
      "[... " + std::to_string(text.size() - kKeptHeadBytes - kKeptTailBytes) + " bytes left out ...]\n";
  EXPECT_EQ(kept.Contents(), head + (head.back() == '\n' ? "" : "\n") + marker + tail);
}

}  // namespace
}  // namespace faultrelay
