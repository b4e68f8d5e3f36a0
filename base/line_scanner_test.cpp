/*
 * Tests LineScanner by reading each input to its end through Lines, then checking the lines given
 * out and the final error. The cases cover splitting at line feeds, removal of one trailing
 * carriage return, a length bound that counts the line feed, and a read error that comes after
 * data.
 */
#include "base/line_scanner.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

// Calls Next until it returns false and stores err() through err, so err must point to an Error.
std::vector<std::string> Lines(Reader& reader, size_t max_line, Error* err) {
  LineScanner scanner(reader, max_line);
  std::vector<std::string> lines;
  while (scanner.Next()) lines.emplace_back(scanner.line());
  *err = scanner.err();
  return lines;
}

TEST(LineScannerTest, SplitsAtLineFeedsAndDropsCarriageReturns) {
  // In "two\r\r\n" only the carriage return right before the line feed is removed, which leaves
  // "two\r".
  StringReader reader("one\r\n\ntwo\r\r\nlast");
  Error err;
  EXPECT_EQ(Lines(reader, 64, &err), (std::vector<std::string>{"one", "", "two\r", "last"}));
  EXPECT_TRUE(err.ok());
}

// With a bound of 4, "abc\n" fits exactly. "abcd" fills all four bytes with no line feed, so the
// scanner stops there with ErrLineTooLong.
TEST(LineScannerTest, BoundCountsTheLineFeed) {
  for (const auto& [input, lines] : std::vector<std::pair<std::string, size_t>>{
           {"abc\nabcd\nx\n", 1},  // "abcd\n" takes 5 bytes
           {"abc\nabcd", 1},       // also without the line feed
           {"abc\nabc", 2},
       }) {
    SCOPED_TRACE(input);
    StringReader reader(input);
    Error err;
    EXPECT_EQ(Lines(reader, 4, &err).size(), lines);
    EXPECT_EQ(err, lines == 1 ? ErrLineTooLong : Error());
  }
}

// Gives its data in one-byte reads, then fails.
class FailingReader : public Reader {
 public:
  explicit FailingReader(std::string data, Error err) : data_(std::move(data)), err_(std::move(err)) {}
  // Returns one byte per call, so the scanner gets its data through many small reads. Once the
  // data is used up, it returns zero bytes with err_.
  IoResult Read(std::span<char> buf) override {
    if (data_.empty()) return {0, err_};
    buf[0] = data_[0];
    data_.erase(0, 1);
    return {1, {}};
  }

 private:
  std::string data_;
  Error err_;
};

// "b" has no line feed but is still given out as a line, and only after it does err() report boom.
TEST(LineScannerTest, ReadErrorEndsAfterWhatWasRead) {
  const Error boom = Error::New("boom");
  FailingReader reader("a\nb", boom);
  Error err;
  EXPECT_EQ(Lines(reader, 64, &err), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(err, boom);
}

}  // namespace
}  // namespace base
