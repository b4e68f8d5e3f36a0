#include "base/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/format.h"

namespace base {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> MakeValueTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr std::array<uint8_t, 256> kValue = MakeValueTable();

// The fast path decodes four bytes with four lookups ORed together: each table holds the
// 6-bit value already shifted to its place in the 24-bit group, and bytes outside the
// alphabet carry a bit above the group, which survives the OR.
constexpr uint32_t kOutsideGroup = uint32_t{1} << 24;

constexpr std::array<uint32_t, 256> MakeShiftedTable(int shift) {
  std::array<uint32_t, 256> table{};
  for (size_t c = 0; c < 256; ++c) {
    table[c] = kValue[c] == kNotInAlphabet ? kOutsideGroup : uint32_t{kValue[c]} << shift;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kShifted0 = MakeShiftedTable(18);
constexpr std::array<uint32_t, 256> kShifted1 = MakeShiftedTable(12);
constexpr std::array<uint32_t, 256> kShifted2 = MakeShiftedTable(6);
constexpr std::array<uint32_t, 256> kShifted3 = MakeShiftedTable(0);

constexpr size_t kValid = static_cast<size_t>(-1);

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

#if defined(__x86_64__)
// Decodes sixteen bytes of text at a time into twelve, for as long as they are of the
// alphabet, and of the first sixteen that are not, the whole groups before the first byte
// outside it; returns how many bytes of text it took. A batch is megabytes of base64, which
// this takes in a third of the instructions of the byte-wise loop, line breaks included.
// SSSE3 is in every x86-64 processor since 2006, but not in the baseline the programs are
// built for.
__attribute__((target("ssse3"))) size_t DecodeBlocksSsse3(const unsigned char* in, size_t size, char* out) {
  size_t pos = 0;
  for (; size - pos >= 16; pos += 16, out += 12) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + pos));
    const __m128i low_nibbles = _mm_and_si128(text, _mm_set1_epi8(0x0F));
    const __m128i high_nibbles = _mm_and_si128(_mm_srli_epi16(text, 4), _mm_set1_epi8(0x0F));
    // A byte is of the alphabet when the classes its high nibble stands for (one bit each for
    // 2 to 7, one for the rest) and those its low nibble is not valid in have none in common.
    const __m128i by_high = _mm_shuffle_epi8(
        _mm_setr_epi8(0x40, 0x40, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40),
        high_nibbles);
    const __m128i by_low = _mm_shuffle_epi8(
        _mm_setr_epi8(0x55, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x43, 0x6A, 0x6B, 0x6B, 0x6B, 0x6A),
        low_nibbles);
    const __m128i invalid = _mm_and_si128(by_high, by_low);
    // A byte's value is the byte moved by what its high nibble says, "/" by one of its own:
    // "+" 19, "/" 16, digits 4, upper case -65, lower case -71.
    const __m128i slash = _mm_cmpeq_epi8(text, _mm_set1_epi8('/'));
    const __m128i shifts = _mm_shuffle_epi8(_mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0),
                                            _mm_add_epi8(high_nibbles, slash));
    const __m128i values = _mm_add_epi8(text, shifts);
    // Pairs of 6-bit values into 12 bits, then pairs of those into the 24 bits of a group,
    // the first value highest: a * 64 + b, then ab * 4096 + cd.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    // The three bytes of each group, highest first, side by side.
    const __m128i bytes =
        _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const auto valid_bytes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(invalid, _mm_setzero_si128())));
    if (valid_bytes != 0xFFFF) {
      // Only the groups before the first byte outside the alphabet: in place, the text after
      // them is still to be read.
      const auto whole_groups = static_cast<size_t>(std::countr_one(valid_bytes)) / 4;
      alignas(16) char decoded[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(decoded), bytes);
      std::memcpy(out, decoded, 3 * whole_groups);
      return pos + 4 * whole_groups;
    }
    // Exactly twelve bytes stored, as the output may end there.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    const auto last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    std::memcpy(out + 8, &last, 4);
  }
  return pos;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

// Decodes into a buffer of at least text.size() / 4 * 3 bytes: every three bytes written
// consume at least four bytes of text.
class Decoder {
 public:
  Decoder(std::string_view text, char* out) : text_(text), out_(out), start_(out) {}

  // Returns the offset of the first illegal byte, or kValid.
  size_t Run() {
    for (;;) {
      DecodeWholeGroups();
      if (pos_ == text_.size()) return kValid;
      // Wrapped text breaks its lines between groups (76 bytes a line is 19 of them): such
      // breaks are skipped here, and a group cut by one is decoded byte by byte.
      if (IsLineBreak(text_[pos_])) {
        SkipLineBreaks();
        continue;
      }
      if (size_t bad = DecodeGroup(); bad != kValid) return bad;
    }
  }

  size_t written() const { return static_cast<size_t>(out_ - start_); }

 private:
  // Runs of four alphabet bytes, the bulk of any input; stops at anything else.
  void DecodeWholeGroups() {
    const auto* in = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t size = text_.size();
    // Locals, since stores through char* could alias the members.
    size_t pos = pos_;
    char* out = out_;
#if defined(__x86_64__)
    if (HasSsse3()) {
      // In place, each block's twelve bytes land before its own sixteen: within what was read.
      const size_t taken = DecodeBlocksSsse3(in + pos, size - pos, out);
      pos += taken;
      out += taken / 4 * 3;
    }
#endif
    while (size - pos >= 4) {
      uint32_t group = kShifted0[in[pos]] | kShifted1[in[pos + 1]] | kShifted2[in[pos + 2]] | kShifted3[in[pos + 3]];
      if (group & kOutsideGroup) break;
      out[0] = static_cast<char>(group >> 16);
      out[1] = static_cast<char>(group >> 8);
      out[2] = static_cast<char>(group);
      out += 3;
      pos += 4;
    }
    pos_ = pos;
    out_ = out;
  }

  // One group with line breaks or padding in it, or cut short by the end of the text.
  size_t DecodeGroup() {
    uint32_t group = 0;
    int count = 0;
    while (count < 4) {
      if (pos_ == text_.size()) return count == 0 ? kValid : pos_;  // the padding is missing
      char c = text_[pos_];
      uint8_t value = kValue[static_cast<uint8_t>(c)];
      if (value != kNotInAlphabet) {
        group = group << 6 | value;
        ++count;
      } else if (!IsLineBreak(c)) {
        return c == '=' ? DecodePadding(group, count) : pos_;
      }
      ++pos_;
    }
    Emit(group, 3);
    return kValid;
  }

  // At an "=" after count bytes of a group: two bytes need "==", three need "=", and nothing
  // but line breaks may follow.
  size_t DecodePadding(uint32_t group, int count) {
    if (count < 2) return pos_;
    ++pos_;
    if (count == 2) {
      SkipLineBreaks();
      if (pos_ == text_.size() || text_[pos_] != '=') return pos_;
      ++pos_;
    }
    SkipLineBreaks();
    if (pos_ != text_.size()) return pos_;
    // The bits left over in the last byte are dropped even when they are not zero.
    Emit(group << (6 * (4 - count)), count - 1);
    return kValid;
  }

  void SkipLineBreaks() {
    while (pos_ < text_.size() && IsLineBreak(text_[pos_])) ++pos_;
  }

  void Emit(uint32_t group, int bytes) {
    for (int i = 0; i < bytes; ++i) *out_++ = static_cast<char>(group >> (16 - 8 * i));
  }

  std::string_view text_;
  size_t pos_ = 0;
  char* out_;
  char* const start_;
};

}  // namespace

[[nodiscard]] std::expected<std::string, Error> DecodeBase64(std::string_view text) {
  std::string out;
  size_t bad = kValid;
  out.resize_and_overwrite(text.size() / 4 * 3, [&](char* buf, size_t) {
    Decoder decoder(text, buf);
    bad = decoder.Run();
    return decoder.written();
  });
  if (bad != kValid) return std::unexpected(Errorf("illegal base64 data at input byte %d", bad));
  return out;
}

Error DecodeBase64(std::string_view text, BigBuffer& out) {
  out.Resize(text.size() / 4 * 3);
  Decoder decoder(text, out.data());
  size_t bad = decoder.Run();
  out.Resize(decoder.written());
  if (bad != kValid) return Errorf("illegal base64 data at input byte %d", bad);
  return {};
}

Error DecodeBase64InPlace(BigBuffer& buf) {
  Decoder decoder(buf.view(), buf.data());
  size_t bad = decoder.Run();
  buf.Resize(decoder.written());
  if (bad != kValid) return Errorf("illegal base64 data at input byte %d", bad);
  return {};
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // libstdc++ 12 passes the callback the new capacity, not the size asked for: return the
  // count written rather than that argument.
  out.resize_and_overwrite((bytes.size() + 2) / 3 * 4, [&](char* buf, size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    char* o = buf;
    for (; bytes.size() - i >= 3; i += 3) {
      uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
      *o++ = kAlphabet[group >> 18];
      *o++ = kAlphabet[group >> 12 & 63];
      *o++ = kAlphabet[group >> 6 & 63];
      *o++ = kAlphabet[group & 63];
    }
    if (size_t rest = bytes.size() - i; rest > 0) {
      uint32_t group = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
      *o++ = kAlphabet[group >> 18];
      *o++ = kAlphabet[group >> 12 & 63];
      *o++ = rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
      *o++ = '=';
    }
    return static_cast<size_t>(o - buf);
  });
  return out;
}

}  // namespace base
