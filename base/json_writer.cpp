#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/format.h"
#include "base/utf8.h"

namespace base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// How an ASCII byte is written inside a string: 0 as itself, 'u' as a \u00XX escape, any
// other character as the one that follows the backslash of its short escape. "<", ">" and
// "&" are escaped so that the text can be embedded in HTML unchanged.
constexpr std::array<char, 128> MakeAsciiEscapes() {
  std::array<char, 128> e{};
  for (int c = 0; c < 0x20; ++c) e[c] = 'u';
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
  for (int c = 0; c < 0x80; ++c) plain[c] = kAsciiEscapes[c] == 0;
  return plain;
}
constexpr std::array<bool, 256> kPlainBytes = MakePlainBytes();

// Whether any of the eight bytes of word is not plain. Each test sets the high bit of some
// byte exactly when one of the bytes matches (though not always of that byte), so together
// they are exact for the word as a whole; most text comes in long plain runs.
bool AnyBytesToEscape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto below = [&](unsigned char c) { return (word - kOnes * c) & ~word & kHigh; };
  const auto equal = [&](unsigned char c) {
    const uint64_t x = word ^ (kOnes * c);
    return (x - kOnes) & ~x & kHigh;
  };
  return ((word & kHigh) | below(0x20) | equal('"') | equal('\\') | equal('<') | equal('>') | equal('&')) != 0;
}

char* WriteUnicodeEscape(char* p, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '\\';
  *p++ = 'u';
  *p++ = kHex[(code >> 12) & 0xF];
  *p++ = kHex[(code >> 8) & 0xF];
  *p++ = kHex[(code >> 4) & 0xF];
  *p++ = kHex[code & 0xF];
  return p;
}

// Writes the number digits[0].digits[1...] times 10 to the exponent in plain decimal.
void AppendPlainDecimal(std::string& out, std::string_view digits, int exponent) {
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(-exponent - 1, '0');
    out += digits;
  } else if (exponent >= count - 1) {
    out += digits;
    out.append(exponent - (count - 1), '0');
  } else {
    out.append(digits.substr(0, exponent + 1));
    out += '.';
    out.append(digits.substr(exponent + 1));
  }
}


// Writes the runes of text that start from i up to stop into p and returns the end of what
// was written. Each rune takes at most six bytes (a \u escape), so six per byte is room
// enough.
char* WriteStringPiece(char* p, std::string_view text, size_t& i, size_t stop) {
  while (i < stop) {
    size_t plain = i;
    for (uint64_t word; plain + 8 <= stop; plain += 8) {
      std::memcpy(&word, text.data() + plain, 8);
      if (AnyBytesToEscape(word)) break;
    }
    while (plain < stop && kPlainBytes[static_cast<unsigned char>(text[plain])]) ++plain;
    std::memcpy(p, text.data() + i, plain - i);
    p += plain - i;
    i = plain;
    if (i == stop) break;

    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const char escape = kAsciiEscapes[c];
      if (escape == 'u') {
        p = WriteUnicodeEscape(p, c);
      } else {
        *p++ = '\\';
        *p++ = escape;
      }
      ++i;
      continue;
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
  }
  return p;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  // Written straight into the string's storage, a piece at a time, so that room is made
  // once per piece rather than checked for every byte, and a long string needs room for
  // six times one piece, not six times itself.
  constexpr size_t kPiece = 4096;
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const size_t stop = std::min(text.size(), i + kPiece);
    const size_t at = out.size();
    out.resize_and_overwrite(at + 6 * (stop - i), [&](char* buf, size_t) {
      return WriteStringPiece(buf + at, text, i, stop) - buf;
    });
  }
  out += '"';
}

void AppendJsonNumber(std::string& out, double value) {
  // The scientific form gives the shortest digits that read back, with their exponent.
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, result.ptr - buf);
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  std::string_view exponent_text = sci.substr(e + 1);  // a sign and at least two digits
  int exponent = 0;
  std::from_chars(exponent_text.data() + 1, exponent_text.data() + exponent_text.size(),
                  exponent);
  if (exponent_text.front() == '-') exponent = -exponent;

  const double magnitude = std::fabs(value);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    char digits[24];  // the mantissa without its decimal point: at most 17 digits
    size_t count = 0;
    for (char c : mantissa) {
      if (c != '.') digits[count++] = c;
    }
    AppendPlainDecimal(out, std::string_view(digits, count), exponent);
    return;
  }
  out += mantissa;
  out += 'e';
  out += exponent_text.front();
  // Drop the zero padding of the exponent: 1e-07 becomes 1e-7.
  char digits[8];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, std::abs(exponent)).ptr);
}

JsonWriter::JsonWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

void JsonWriter::NewLine() {
  if (indent_ <= 0) return;
  out_ += '\n';
  out_.append(levels_.size() * indent_, ' ');
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  NewLine();
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  levels_.push_back({true});
}

void JsonWriter::EndObject() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) NewLine();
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
  if (!empty) NewLine();
  out_ += ']';
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  AppendJsonString(out_, name);
  out_ += indent_ > 0 ? ": " : ":";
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
