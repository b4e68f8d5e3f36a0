// Numbers as JSON is written here: the shortest digits that read back as the same double,
// from dragonbox, laid out in plain decimal or in exponent form. Payloads of scores and rates
// hold thousands of full-precision doubles, so the digits go straight to their place in the
// output, eight at a time.
#include "base/json/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <dragonbox/dragonbox.h>

namespace base {
namespace {

// Two decimal digits of each number below 100.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// How many decimal digits n has; n > 0. 1233 / 4096 is just below log10(2), so the guess
// from the bit length is the count or one less, and the next power of ten tells which.
int DecimalLength(uint64_t n) {
  const auto guess = static_cast<int>(std::bit_width(n) * 1233 >> 12);
  return guess + 1 - static_cast<int>(n < kPowersOfTen[static_cast<size_t>(guess)]);
}

// Writes n below 10^8 as exactly eight digits at w, leading zeros included: four pairs from
// two independent halves.
void WriteEightDigits(char* w, uint32_t n) {
  const uint32_t high = n / 10000, low = n % 10000;
  std::memcpy(w, &kDigitPairs[2 * (high / 100)], 2);
  std::memcpy(w + 2, &kDigitPairs[2 * (high % 100)], 2);
  std::memcpy(w + 4, &kDigitPairs[2 * (low / 100)], 2);
  std::memcpy(w + 6, &kDigitPairs[2 * (low % 100)], 2);
}

// Writes the count digits of n at w, from the end: eight at a time, then two at a time.
void WriteDigits(char* w, uint64_t n, int count) {
  char* end = w + count;
  for (; count >= 8; count -= 8, end -= 8) {
    WriteEightDigits(end - 8, static_cast<uint32_t>(n % 100'000'000));
    n /= 100'000'000;
  }
  auto rest = static_cast<uint32_t>(n);
  for (; count >= 2; count -= 2, end -= 2) {
    std::memcpy(end - 2, &kDigitPairs[2 * (rest % 100)], 2);
    rest /= 100;
  }
  if (count == 1) end[-1] = static_cast<char>('0' + rest);
}

// Room for the longest form: a sign and 21 digits (just below 1e21), or a sign, "0.00000"
// and 17 digits.
constexpr size_t kMaxNumberSize = 25;

// Writes the shortest form of a finite value at w by the writing rules; returns the end of
// what was written.
char* WriteJsonNumber(char* w, double value) {
  if (std::signbit(value)) *w++ = '-';
  if (value == 0) {
    *w++ = '0';
    return w;
  }
  // The shortest digits that read back, as an integer and the power of ten it is scaled by:
  // 1.2345e-07 is 12345 and -11.
  const auto shortest = jkj::dragonbox::to_decimal(value, jkj::dragonbox::policy::sign::ignore);
  const int count = DecimalLength(shortest.significand);
  const int exponent = shortest.exponent + count - 1;  // of the first digit

  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    if (exponent < 0) {  // 0.000ddd
      std::memcpy(w, "0.000000", 8);
      w += 1 - exponent;
      WriteDigits(w, shortest.significand, count);
      return w + count;
    }
    if (exponent >= count - 1) {  // ddd000
      WriteDigits(w, shortest.significand, count);
      return std::fill_n(w + count, exponent - (count - 1), '0');
    }
    // ddd.ddd: the digits one place further on, and those before the point moved back.
    WriteDigits(w + 1, shortest.significand, count);
    std::copy(w + 1, w + 2 + exponent, w);
    w[exponent + 1] = '.';
    return w + count + 1;
  }
  // One digit before the point and the exponent without zero padding, as in 1.5e-7.
  WriteDigits(w + 1, shortest.significand, count);
  w[0] = w[1];
  if (count > 1) {
    w[1] = '.';
    w += count + 1;
  } else {
    w += 1;
  }
  *w++ = 'e';
  *w++ = exponent < 0 ? '-' : '+';
  return std::to_chars(w, w + 3, exponent < 0 ? -exponent : exponent).ptr;
}

}  // namespace

void AppendJsonNumber(std::string& out, double value) {
  // Written straight into the string's storage: numbers come by the thousand in some
  // payloads.
  const size_t at = out.size();
  out.resize_and_overwrite(at + kMaxNumberSize,
                           [&](char* buf, size_t) { return WriteJsonNumber(buf + at, value) - buf; });
}

}  // namespace base
