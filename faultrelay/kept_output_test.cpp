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

TEST(KeptOutputTest, KeepsWholeLinesOfHeadAndTailWithTheCountOfWhatLiesBetween) {
  struct Case {
    std::string text, kept;
  } cases[] = {
      {"", ""},
      {"abcdefghij", "abcdefghij"},  // exactly both limits: all of it
      {"ab\ncd\nef\ngh\n", "ab\n[... 3 bytes left out ...]\nef\ngh\n"},
      // A line cut by a window is left out whole: no value without its name, no name without
      // its value.
      {"job\npassword=Hunter2\nend\n", "job\n[... 17 bytes left out ...]\nend\n"},
      {"abcdefghijk", "[... 11 bytes left out ...]\n"},
      {"abc\nXXXXXXXXXX\nvwxyz", "abc\n[... 11 bytes left out ...]\nvwxyz"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {0u, 1u, 3u, 7u}) {
      EXPECT_EQ(Keep(c.text, piece), c.kept) << c.text << " in pieces of " << piece;
    }
  }
}

// The tail's window opens inside a key whose BEGIN line is left out: the key's lines go up to
// its END line, which stays; a whole key inside the window stays for the filter.
TEST(KeptOutputTest, TailThatOpensInsideAKeyLeavesItsLinesOut) {
  const std::string body = "MIIEowIBAAKCAQEA7bqZ3c4dGVzdA0123456789abcdefghijklmnopqrstuvwxy\n";
  const std::string key = "-----BEGIN RSA PRIVATE KEY-----\n" + body + body + body + "-----END RSA PRIVATE KEY-----\n";
  const std::string after = "done\n-----BEGIN EC PRIVATE KEY-----\nMHcC\n-----END EC PRIVATE KEY-----\nexit 1\n";
  const std::string text = "start\n" + key + after;
  const std::string end_line = "-----END RSA PRIVATE KEY-----\n";
  for (size_t piece : {0u, 1u, 5u, 64u}) {
    EXPECT_EQ(
        Keep(text, piece, 6, body.size() + end_line.size() + after.size()),
        "start\n[... " + std::to_string(key.size() - end_line.size()) + " bytes left out ...]\n" + end_line + after)
        << "in pieces of " << piece;
  }
  // A key that never ends takes the rest of the window with it.
  const std::string open = "start\n-----BEGIN PRIVATE KEY-----\n" + body + body + body;
  EXPECT_EQ(Keep(open, 0, 6, body.size() + 2),
            "start\n[... " + std::to_string(open.size() - 6) + " bytes left out ...]\n");
}

TEST(KeptOutputTest, LongStreamsKeepTheirDefaultHeadAndTail) {
  std::string text;
  for (int i = 0; text.size() < 1000000; ++i) text += std::to_string(i) + "\n";
  KeptOutput kept;
  for (size_t at = 0; at < text.size(); at += 65536) ASSERT_TRUE(kept.Write(text.substr(at, 65536)).err.ok());
  std::string head = text.substr(0, text.rfind('\n', kKeptHeadBytes - 1) + 1);
  std::string tail = text.substr(text.find('\n', text.size() - kKeptTailBytes - 1) + 1);
  std::string marker = "[... " + std::to_string(text.size() - head.size() - tail.size()) + " bytes left out ...]\n";
  EXPECT_EQ(kept.Contents(), head + marker + tail);
}

}  // namespace
}  // namespace faultrelay
