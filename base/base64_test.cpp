#include "base/base64.h"

#include <gtest/gtest.h>

#include <random>

#include "base/format.h"

namespace base {
namespace {

// The decoding of text, after checking that the three decoders agree on it.
std::string Decoded(std::string_view text) {
  auto decoded = DecodeBase64(text);
  std::string result = decoded ? *decoded : "error: " + decoded.error().Text();
  BigBuffer big, in_place;
  Error err = DecodeBase64(text, big);
  EXPECT_EQ(err ? "error: " + err.Text() : std::string(big.view()), result) << Quote(text);
  in_place.Append(text);
  err = DecodeBase64InPlace(in_place);
  EXPECT_EQ(err ? "error: " + err.Text() : std::string(in_place.view()), result) << Quote(text);
  return result;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// Breaks text into lines of width bytes, each ended by CR LF, as mail-style encoders do.
std::string Wrapped(std::string_view text, size_t width) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += width) {
    out += text.substr(i, width);
    out += "\r\n";
  }
  return out;
}

TEST(Base64Test, KnownVectors) {
  struct Case {
    std::string_view bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string_view("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(Decoded(c.text), c.bytes) << c.text;
  }
}

TEST(Base64Test, RoundTripsEveryLengthAndByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Decoded(EncodeBase64(all)), all);
  for (size_t size = 0; size < 100; ++size) {
    std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    EXPECT_EQ(Decoded(EncodeBase64(bytes)), bytes) << size;
    EXPECT_EQ(Decoded(Wrapped(EncodeBase64(bytes), 7)), bytes) << size;
  }
}

TEST(Base64Test, LineWrappedInputIsValid) {
  std::string bytes = RandomBytes(100000, 1);
  EXPECT_EQ(Decoded(Wrapped(EncodeBase64(bytes), 76)), bytes);
}

// Long runs of the alphabet are decoded sixteen bytes at a time: every byte value, at every
// place of such a run, is decoded as its value or fails as outside the alphabet.
TEST(Base64Test, EveryByteAtEveryPlaceOfALongRun) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The bytes of a text of whole groups of the alphabet, bit by bit.
  auto reference = [&](std::string_view text) {
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
      bits = bits << 6 | static_cast<uint32_t>(kAlphabet.find(c));
      if ((count += 6) >= 8) bytes += static_cast<char>(bits >> (count -= 8));
    }
    return bytes;
  };
  const std::string run = EncodeBase64(RandomBytes(48, 3));  // 64 bytes, no padding
  for (size_t at = 0; at < run.size(); ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string text = run;
      text[at] = static_cast<char>(b);
      if (b == '\n' || b == '\r' || b == '=') continue;  // line breaks and padding: below
      const std::string want = kAlphabet.find(static_cast<char>(b)) != std::string_view::npos
                                   ? reference(text)
                                   : Sprintf("error: illegal base64 data at input byte %d", at);
      ASSERT_EQ(Decoded(text), want) << "byte " << b << " at " << at;
    }
  }
}

TEST(Base64Test, LineBreaksAreSkippedAnywhere) {
  struct Case {
    std::string_view text, bytes;
  } cases[] = {
      {"Zm9vYmFy\n", "foobar"},  {"\r\nZm\r9v\nYm\n\nFy\r\n", "foobar"},
      {"Zm9vYg=\n=", "foob"},    {"Zm9vYg=\r\n=\r\n", "foob"},
      {"Zm9vYmE\n=\n", "fooba"}, {"\n\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decoded(c.text), c.bytes) << Quote(c.text);
}

TEST(Base64Test, UnusedBitsNeedNotBeZero) {
  EXPECT_EQ(Decoded("Zh=="), "f");
  EXPECT_EQ(Decoded("Zm9="), "fo");
}

TEST(Base64Test, ErrorsNameTheOffendingOffset) {
  struct Case {
    std::string_view text;
    size_t offset;
  } cases[] = {
      {"Zm9v YmFy", 4},   // a space
      {"Zm9vYmFy\t", 8},  // other white space
      {"Zm9v*mFy", 4},    // a byte outside the alphabet
      {"Zm9vYm-y", 6},    // the URL-safe alphabet is not accepted
      {"\xffZm9v", 0},   {std::string_view("Zm9v\0", 5), 4},
      {"Zm9v=mFy", 4},                     // "=" at the start of a group
      {"Zm9vY=Fy", 5},                     // "=" after one byte of a group
      {"====", 0},       {"Zg=A", 3},      // "=" not followed by the second "="
      {"Zg=\nA", 4},     {"Zg==Zm9v", 4},  // data after the padding
      {"Zm8=Zg==", 4},   {"Zg==\r\n=", 6},
      {"Zg== ", 4},      {"Zg", 2},  // the text stops inside a group: the padding is missing
      {"Zg=", 3},        {"Zg=\n", 4},
      {"Zm9vY", 5},      {"Zm9vYmE", 7},
      {"Z\n", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decoded(c.text), Sprintf("error: illegal base64 data at input byte %d", c.offset)) << Quote(c.text);
  }
}

TEST(Base64Test, OffsetCountsFromTheStartOfALongText) {
  std::string text = Wrapped(EncodeBase64(RandomBytes(3000, 2)), 76);
  text[2001] = '!';
  EXPECT_EQ(Decoded(text), "error: illegal base64 data at input byte 2001");
}

}  // namespace
}  // namespace base
