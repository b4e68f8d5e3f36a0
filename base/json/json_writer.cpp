#include "base/json/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/format.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// How an ASCII byte is written inside a string: 0 as itself, 'u' as a \u00XX escape, any
// other character as the one that follows the backslash of its short escape. "<", ">" and
// "&" are escaped so that the text can be embedded in HTML unchanged.
constexpr std::array<char, 128> MakeAsciiEscapes() {
  std::array<char, 128> e{};
  for (size_t c = 0; c < 0x20; ++c) e[c] = 'u';
  e['\b'] = 'b';
  e['\f'] = 'f';
  e['\n'] = 'n';
  e['\r'] = 'r';
  e['\t'] = 't';
  e['"'] = '"';
  e['\\'] = '\\';
  e['<'] = 'u';
  e['>'] = 'u';
  e['&'] = 'u';
  return e;
}
constexpr std::array<char, 128> kAsciiEscapes = MakeAsciiEscapes();

// The bytes written as they are inside a string: ASCII that needs no escape.
constexpr std::array<bool, 256> MakePlainBytes() {
  std::array<bool, 256> plain{};
  for (size_t c = 0; c < 0x80; ++c) plain[c] = kAsciiEscapes[c] == 0;
  return plain;
}
constexpr std::array<bool, 256> kPlainBytes = MakePlainBytes();

#if defined(__SSE2__)
// Bytes are looked at sixteen at a time: bit k of the mask is set when byte k of those at p
// is not plain.
constexpr size_t kBlock = 16;
unsigned SpecialBytes(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // A signed comparison: the bytes from 0x80 up count as negative, below 0x20 with the
  // controls.
  const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i quote_or_backslash = _mm_or_si128(is('"'), is('\\'));
  const __m128i html = _mm_or_si128(_mm_or_si128(is('<'), is('>')), is('&'));
  const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), quote_or_backslash), html);
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// How many of the bytes at p are plain before the first that is not (16 when all are).
size_t PlainPrefix(const char* p) {
  const unsigned mask = SpecialBytes(p);
  return mask == 0 ? kBlock : static_cast<size_t>(std::countr_zero(mask));
}
#else
// Bytes are looked at eight at a time: 8 when all eight at p are plain, else 0 (the caller
// then takes them one by one). Each test sets the high bit of some byte exactly when one
// of the bytes matches (though not always of that byte), so together they are exact for
// the word as a whole.
constexpr size_t kBlock = 8;
size_t PlainPrefix(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto below = [&](unsigned char c) { return (word - kOnes * c) & ~word & kHigh; };
  const auto equal = [&](unsigned char c) {
    const uint64_t x = word ^ (kOnes * c);
    return (x - kOnes) & ~x & kHigh;
  };
  const uint64_t special =
      (word & kHigh) | below(0x20) | equal('"') | equal('\\') | equal('<') | equal('>') | equal('&');
  return special == 0 ? kBlock : 0;
}
#endif

char* WriteUnicodeEscape(char* p, unsigned code) {
  *p++ = '\\';
  *p++ = 'u';
  return PutHex(p, code, 4);
}

// The short escape of an ASCII byte that is not plain, at p; returns its end.
char* WriteAsciiEscape(char* p, unsigned char c) {
  const char escape = kAsciiEscapes[c];
  if (escape == 'u') return WriteUnicodeEscape(p, c);
  *p++ = '\\';
  *p++ = escape;
  return p;
}

#if defined(__SSE2__)
// Writes whole blocks of text from i on, up to stop, with the ASCII bytes among them escaped
// one after the other from the block's mask (text with an escape every few bytes would be
// looked at again after each); stops at the first byte of a multi-byte rune, or where a
// copy of sixteen bytes from the block could reach past the end of text.
char* WriteBlocks(char* p, std::string_view text, size_t& i, size_t stop) {
  while (i + kBlock <= stop && i + 2 * kBlock <= text.size()) {
    const char* block = text.data() + i;
    size_t done = 0;  // bytes of the block written
    for (unsigned mask = SpecialBytes(block); mask != 0; mask &= mask - 1) {
      const auto at = static_cast<size_t>(std::countr_zero(mask));
      // The plain bytes before it, with more that the next writes go over.
      std::memcpy(p, block + done, kBlock);
      p += at - done;
      done = at;
      const auto c = static_cast<unsigned char>(block[at]);
      if (c >= 0x80) {
        i += done;
        return p;
      }
      p = WriteAsciiEscape(p, c);
      ++done;
    }
    std::memcpy(p, block + done, kBlock);
    p += kBlock - done;
    i += kBlock;
  }
  return p;
}
#endif

// Writes the rune at i, whose first byte is not ASCII, and moves i past it: as it is, as
// U+FFFD when the byte starts no valid sequence, or escaped.
char* WriteNonAsciiRune(char* p, std::string_view text, size_t& i) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data() + i);
  // Every two-byte sequence from C2 on is valid once its second byte continues it, and
  // none needs an escape: most letters beyond ASCII take this way, without the decoder.
  if (s[0] >= 0xC2 && s[0] <= 0xDF && i + 1 < text.size() && (s[1] & 0xC0) == 0x80) {
    p[0] = static_cast<char>(s[0]);
    p[1] = static_cast<char>(s[1]);
    i += 2;
    return p + 2;
  }
  const DecodedRune r = DecodeRune(text.substr(i));
  if (!r.valid) {
    p = std::copy(kReplacement.begin(), kReplacement.end(), p);
  } else if (r.rune == 0x2028 || r.rune == 0x2029) {
    // Line and paragraph separators end a line in JavaScript source.
    p = WriteUnicodeEscape(p, r.rune);
  } else {
    p = std::copy_n(text.data() + i, r.size, p);
  }
  i += r.size;
  return p;
}

// Writes the runes of text that start from i up to stop into p and returns the end of what
// was written. Each rune takes at most six bytes (a \u escape), so six per byte, and a
// block more for the whole blocks copied, is room enough.
char* WriteStringPiece(char* p, std::string_view text, size_t& i, size_t stop) {
  while (i < stop) {
#if defined(__SSE2__)
    p = WriteBlocks(p, text, i, stop);
#endif
    // Plain bytes a block at a time while they last, then one at a time up to the next byte
    // that is not plain: escapes come every few bytes in some text. A whole block is
    // copied, and only its plain prefix counted: the room reserved is six times the rest.
    while (i + kBlock <= stop) {
      const size_t plain = PlainPrefix(text.data() + i);
      std::memcpy(p, text.data() + i, kBlock);
      i += plain;
      p += plain;
      if (plain < kBlock) break;
    }
    while (i < stop && kPlainBytes[static_cast<unsigned char>(text[i])]) *p++ = text[i++];
    if (i == stop) break;

    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      p = WriteAsciiEscape(p, c);
      ++i;
      continue;
    }
    // The runes of a word beyond ASCII (Cyrillic, Greek, accented Latin) one after another,
    // without going back to the blocks, which would stop again at the next rune's first byte.
    do {
      p = WriteNonAsciiRune(p, text, i);
    } while (i < stop && static_cast<unsigned char>(text[i]) >= 0x80);
  }
  return p;
}

// Member names and many values are a few plain bytes: those are written quoted, with what
// follows them (a member name's colon), in one piece. Whether text is one of them, and so
// was written.
bool AppendShortPlainString(std::string& out, std::string_view text, std::string_view after) {
  constexpr size_t kShort = 16;
  if (text.size() > kShort) return false;
  for (char c : text) {
    if (!kPlainBytes[static_cast<unsigned char>(c)]) return false;
  }
  const size_t at = out.size();
  // The size the operation is handed may be the new capacity (libstdc++ 12), so it returns
  // its own end.
  out.resize_and_overwrite(at + text.size() + 2 + after.size(), [&](char* buf, size_t) {
    char* p = buf + at;
    *p++ = '"';
    p = std::copy(text.begin(), text.end(), p);
    *p++ = '"';
    return std::copy(after.begin(), after.end(), p) - buf;
  });
  return true;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  if (AppendShortPlainString(out, text, "")) return;
  // Written straight into the string's storage, a piece at a time, so that room is made
  // once per piece rather than checked for every byte, and a long string needs room for
  // six times one piece, not six times itself.
  constexpr size_t kPiece = 4096;
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const size_t stop = std::min(text.size(), i + kPiece);
    const size_t at = out.size();
    // A block more, for the whole blocks copied past what they count.
    out.resize_and_overwrite(at + 6 * (stop - i) + kBlock,
                             [&](char* buf, size_t) { return WriteStringPiece(buf + at, text, i, stop) - buf; });
  }
  out += '"';
}

JsonWriter::JsonWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

void JsonWriter::NewLine(bool comma) {
  if (indent_ <= 0) {
    if (comma) out_ += ',';
    return;
  }
  // The comma, the line break and the indentation of the usual depths in one append.
  static constexpr std::string_view kBreak = ",\n                                                                ";
  const size_t width = levels_.size() * static_cast<size_t>(indent_);
  if (width + 2 <= kBreak.size()) {
    out_.append(kBreak.data() + (comma ? 0 : 1), width + (comma ? 2 : 1));
  } else {
    out_ += comma ? ",\n" : "\n";
    out_.append(width, ' ');
  }
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  NewLine(!level.empty);
  level.empty = false;
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  levels_.push_back({true});
}

void JsonWriter::EndObject() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) NewLine(false);
  out_ += '}';
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  levels_.push_back({true});
}

void JsonWriter::EndArray() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) NewLine(false);
  out_ += ']';
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  const std::string_view colon = indent_ > 0 ? ": " : ":";
  if (!AppendShortPlainString(out_, name, colon)) {
    AppendJsonString(out_, name);
    out_ += colon;
  }
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendJsonString(out_, text);
}

void JsonWriter::Int(int64_t value) {
  BeforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void JsonWriter::Uint(uint64_t value) {
  BeforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

Error JsonWriter::Double(double value) {
  if (std::isnan(value)) return Error::New("unsupported value: NaN");
  if (std::isinf(value)) return Errorf("unsupported value: %sInf", value > 0 ? "+" : "-");
  BeforeValue();
  AppendJsonNumber(out_, value);
  return {};
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace base
