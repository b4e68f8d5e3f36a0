// Reading JSON with rapidjson into a tree that owns its strings and holds exact numbers.
#include "base/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <optional>

#include <rapidjson/memorystream.h>
#include <rapidjson/stream.h>
#include <rapidjson/reader.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/format.h"
#include "base/utf8.h"

namespace base {
namespace {

// The reader and EncodeJson keep stacks of their own, but code that walks the tree by
// recursion (rapidjson's own copying and comparing among it) must stay within the call
// stack.
constexpr int kMaxDepth = 10000;

// Numbers reach the tree builder as their text and are converted there, exactly; the
// reader's own conversion is not correctly rounded.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseStopWhenDoneFlag |
                                 rapidjson::kParseNumbersAsStringsFlag;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hexadecimal digits at i, or -1.
int Hex4At(std::string_view text, size_t i) {
  if (i + 4 > text.size()) return -1;
  int unit = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const int digit = HexDigitValue(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The offset of the first backslash at or after from that a "u" follows, or npos. Most text
// holds no \u escape at all, while other escapes may come every few bytes.
size_t FindBackslashU(std::string_view text, size_t from) {
#if defined(__SSE2__)
  for (; from + 17 <= text.size(); from += 16) {
    const char* p = text.data() + from;
    const __m128i backslash = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('\\'));
    const __m128i u = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), _mm_set1_epi8('u'));
    const unsigned mask = _mm_movemask_epi8(_mm_and_si128(backslash, u));
    if (mask != 0) return from + std::countr_zero(mask);
  }
#endif
  for (; from + 1 < text.size(); ++from) {
    if (text[from] == '\\' && text[from + 1] == 'u') return from;
  }
  return std::string_view::npos;
}

// rapidjson rejects a \u escape of a UTF-16 surrogate that is not part of a pair (or, for a
// lone low one, makes bytes of it that are not UTF-8); other readers decode it as U+FFFD.
// So such escapes are rewritten as \ufffd: fix is called with the offset of the four hex
// digits of each. The replacement has the same length, so error offsets still point into
// the caller's text.
//
// Every backslash of valid JSON opens an escape inside a string or is the escaped one, and
// a run of them pairs up from its start: a backslash before a "u" opens a \u escape when the
// run it ends is of odd length. A backslash outside a string is a syntax error that the
// reader reports at or before it, whatever is rewritten after it.
template <class Fix>
void ForEachLoneSurrogate(std::string_view text, Fix fix) {
  for (size_t i = FindBackslashU(text, 0); i != std::string_view::npos; i = FindBackslashU(text, i)) {
    size_t run = 1;
    while (run <= i && text[i - run] == '\\') ++run;
    const int unit = run % 2 == 1 ? Hex4At(text, i + 2) : -1;
    if (unit < 0) {
      i += 2;
      continue;
    }
    if (IsHighSurrogate(unit) && text.substr(i + 6, 2) == "\\u" &&
        IsLowSurrogate(Hex4At(text, i + 8))) {
      i += 12;
      continue;
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) fix(i + 2);
    i += 6;
  }
}

// The text with lone surrogates replaced, in a copy made only when there is one.
std::optional<std::string> ReplaceLoneSurrogates(std::string_view text) {
  std::optional<std::string> fixed;
  ForEachLoneSurrogate(text, [&](size_t at) {
    if (!fixed) fixed.emplace(text);
    fixed->replace(at, 4, "fffd");
  });
  return fixed;
}

// Whether a number that from_chars found out of range is below one in magnitude, and so
// rounds to zero, rather than beyond the largest double. number is valid JSON.
bool MagnitudeBelowOne(std::string_view number) {
  if (number.front() == '-') number.remove_prefix(1);
  const size_t int_end = number.find_first_of(".eE");
  const std::string_view int_part = number.substr(0, int_end);
  std::string_view frac_part, exp_part;
  if (int_end != std::string_view::npos) {
    std::string_view rest = number.substr(int_end);
    if (rest.front() == '.') {
      const size_t frac_end = rest.find_first_of("eE");
      frac_part = rest.substr(1, frac_end == std::string_view::npos ? frac_end : frac_end - 1);
      rest = frac_end == std::string_view::npos ? std::string_view() : rest.substr(frac_end);
    }
    if (!rest.empty()) exp_part = rest.substr(1);
  }
  // The exponent saturates far beyond any length of digits that could offset it.
  int64_t exponent = 0;
  const bool negative_exponent = !exp_part.empty() && exp_part.front() == '-';
  for (char c : exp_part) {
    if (c >= '0' && c <= '9') exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1LL << 40);
  }
  if (negative_exponent) exponent = -exponent;
  // The decimal order of the first significant digit.
  const size_t lead = int_part.find_first_not_of('0');
  int64_t order;
  if (lead != std::string_view::npos) {
    order = static_cast<int64_t>(int_part.size() - lead) - 1;
  } else {
    const size_t frac_lead = frac_part.find_first_not_of('0');
    if (frac_lead == std::string_view::npos) return true;  // zero
    order = -static_cast<int64_t>(frac_lead) - 1;
  }
  return order + exponent < 0;
}

// Builds the tree from the reader's events, converting numbers and bounding the depth.
class TreeBuilder {
 public:
  using SizeType = rapidjson::SizeType;
  enum class Stop { kNone, kTooDeep, kNumberOutOfRange };

  TreeBuilder(JsonDocument& doc, JsonMinusZero minus_zero) : doc_(doc), minus_zero_(minus_zero) {}

  Stop stop() const { return stop_; }

  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  // The reader calls these only when it converts numbers itself, which it does not here.
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned u) { return doc_.Uint(u); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t u) { return doc_.Uint64(u); }
  bool Double(double d) { return doc_.Double(d); }

  bool RawNumber(const char* s, SizeType length, bool) {
    const std::string_view text(s, length);
    const char* end = s + length;
    // As a double, -0 is written again as -0; as an integer it would come out as 0.
    // (One pass over the text: find_first_of searches for each byte among the three.)
    const bool integer = std::ranges::none_of(text, [](char c) { return c == '.' || c == 'e' || c == 'E'; });
    if (integer && text == "-0" && minus_zero_ == JsonMinusZero::kAsInteger) return doc_.Int64(0);
    if (integer && text != "-0") {
      int64_t i;
      if (std::from_chars(s, end, i).ec == std::errc()) return doc_.Int64(i);
      uint64_t u;
      if (text.front() != '-' && std::from_chars(s, end, u).ec == std::errc()) {
        return doc_.Uint64(u);
      }
    }
    double d;
    const auto [ptr, ec] = std::from_chars(s, end, d);
    if (ec == std::errc::result_out_of_range) {
      if (!MagnitudeBelowOne(text)) {
        stop_ = Stop::kNumberOutOfRange;
        return false;
      }
      d = text.front() == '-' ? -0.0 : 0.0;
    }
    return doc_.Double(d);
  }

  bool String(const char* s, SizeType length, bool copy) { return doc_.String(s, length, copy); }
  bool Key(const char* s, SizeType length, bool copy) { return doc_.Key(s, length, copy); }

  bool StartObject() { return Enter() && doc_.StartObject(); }
  bool EndObject(SizeType count) {
    --depth_;
    return doc_.EndObject(count);
  }
  bool StartArray() { return Enter() && doc_.StartArray(); }
  bool EndArray(SizeType count) {
    --depth_;
    return doc_.EndArray(count);
  }

 private:
  bool Enter() {
    if (++depth_ <= kMaxDepth) return true;
    stop_ = Stop::kTooDeep;
    return false;
  }

  JsonDocument& doc_;
  const JsonMinusZero minus_zero_;
  int depth_ = 0;
  Stop stop_ = Stop::kNone;
};

void AppendHex(std::string& out, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The character at offset as an error message shows it: itself when it is printable, else
// an escape of its rune or, when it is not UTF-8, of its byte.
std::string QuoteCharAt(std::string_view text, size_t offset) {
  const DecodedRune r = DecodeRune(text.substr(offset));
  std::string out = "'";
  if (r.valid && (r.rune == '\'' || r.rune == '\\')) {
    out += '\\';
    out += static_cast<char>(r.rune);
  } else if (r.valid && IsPrintableRune(r.rune)) {
    out += text.substr(offset, r.size);
  } else if (r.valid && r.rune > 0xFFFF) {
    out += "\\U";
    AppendHex(out, r.rune, 8);
  } else if (r.valid && r.rune >= 0x80) {
    out += "\\u";
    AppendHex(out, r.rune, 4);
  } else {
    out += "\\x";
    AppendHex(out, static_cast<unsigned char>(text[offset]), 2);
  }
  out += '\'';
  return out;
}

// The number that starts at offset.
std::string_view NumberAt(std::string_view text, size_t offset) {
  const size_t end = text.find_first_not_of("0123456789+-.eE", offset);
  return text.substr(offset, end == std::string_view::npos ? end : end - offset);
}

struct SyntaxFault {
  size_t offset;  // of the character that cannot stand where it is
  const char* expected;
};

// Where, and why, the reader stopped: rapidjson reports some faults at the start of the
// token they occur in, and the message is clearer at the offending character itself.
SyntaxFault LocateFault(std::string_view text, rapidjson::ParseErrorCode code, size_t offset) {
  using namespace rapidjson;
  switch (code) {
    case kParseErrorObjectMissName:
      return {offset, "expected a member name in double quotes"};
    case kParseErrorObjectMissColon:
      return {offset, "expected ':' after a member name"};
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return {offset, "expected ',' or '}' after a member"};
    case kParseErrorArrayMissCommaOrSquareBracket:
      return {offset, "expected ',' or ']' after an element"};
    case kParseErrorStringMissQuotationMark:  // a NUL byte, seen as the end of the text
      return {offset, "control character in a string"};
    case kParseErrorStringEscapeInvalid:
      if (offset < text.size() && text[offset] == '\\') return {offset + 1, "invalid escape"};
      return {offset, "control character in a string"};
    case kParseErrorStringUnicodeEscapeInvalidHex: {
      size_t bad = offset + 2;
      while (bad < text.size() && bad < offset + 6 && HexDigitValue(text[bad]) >= 0) ++bad;
      return {bad, "expected a hexadecimal digit in a \\u escape"};
    }
    case kParseErrorNumberMissFraction:
      return {offset, "expected a digit after the decimal point"};
    case kParseErrorNumberMissExponent:
      return {offset, "expected a digit in the exponent"};
    case kParseErrorValueInvalid:
      if (offset > 0 && text[offset - 1] == '-') return {offset, "expected a digit after '-'"};
      if (offset > 0 && text[offset - 1] >= 'a' && text[offset - 1] <= 'z') {
        return {offset, "expected true, false or null"};
      }
      return {offset, "expected a value"};
    default:
      return {offset, "expected a value"};
  }
}

Error ParseError(std::string_view text, const rapidjson::ParseResult& result,
                 TreeBuilder::Stop stop) {
  const size_t offset = result.Offset();
  if (stop == TreeBuilder::Stop::kTooDeep) {
    return Errorf("nesting deeper than %d levels at offset %d", kMaxDepth, offset);
  }
  if (stop == TreeBuilder::Stop::kNumberOutOfRange ||
      result.Code() == rapidjson::kParseErrorNumberTooBig) {
    return Errorf("number %s at offset %d does not fit a 64-bit float", NumberAt(text, offset),
                  offset);
  }
  if (result.Code() == rapidjson::kParseErrorDocumentEmpty && offset >= text.size()) {
    return ErrEOF;
  }
  const SyntaxFault fault = LocateFault(text, result.Code(), offset);
  if (fault.offset >= text.size()) return ErrUnexpectedEOF;
  return Errorf("invalid character %s at offset %d: %s", QuoteCharAt(text, fault.offset),
                fault.offset, fault.expected);
}

// Reads the value at the start of stream into a tree; text is what the stream reads, for the
// messages. end is set to the offset just after the value.
template <unsigned kFlags, class Stream>
std::expected<JsonDocument, Error> ParseStream(Stream& stream, std::string_view text, JsonMinusZero minus_zero,
                                               size_t& end) {
  JsonDocument doc;
  rapidjson::ParseResult result;
  TreeBuilder::Stop stop = TreeBuilder::Stop::kNone;
  auto generate = [&](JsonDocument& handler) {
    TreeBuilder builder(handler, minus_zero);
    rapidjson::Reader reader;
    result = reader.Parse<kFlags>(stream, builder);
    stop = builder.stop();
    return !result.IsError();
  };
  doc.Populate(generate);
  if (result.IsError()) return std::unexpected(ParseError(text, result, stop));
  end = stream.Tell();
  return doc;
}

std::expected<JsonDocument, Error> ParseJsonPrefix(std::string_view text, JsonMinusZero minus_zero, size_t& end) {
  const std::optional<std::string> fixed = ReplaceLoneSurrogates(text);
  const std::string_view source = fixed ? std::string_view(*fixed) : text;
  rapidjson::MemoryStream stream(source.data(), source.size());
  return ParseStream<kParseFlags>(stream, text, minus_zero, end);
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Fails unless only white space follows the value, which ends at end.
Error CheckNothingAfter(std::string_view text, size_t end) {
  while (end < text.size() && IsJsonSpace(text[end])) ++end;
  if (end == text.size()) return {};
  return Errorf("invalid character %s at offset %d: expected nothing after the value", QuoteCharAt(text, end), end);
}

}  // namespace

std::expected<JsonDocument, Error> ParseJson(std::string_view text, JsonMinusZero minus_zero) {
  size_t end;
  return ParseJsonPrefix(text, minus_zero, end);
}

std::expected<JsonDocument, Error> ParseWholeJson(std::string_view text, JsonMinusZero minus_zero) {
  size_t end = 0;
  auto doc = ParseJsonPrefix(text, minus_zero, end);
  if (!doc) return doc;
  if (Error err = CheckNothingAfter(text, end)) return std::unexpected(err);
  return doc;
}

namespace {

// How far past the NUL after the text the reader's sixteen-byte loads may reach.
constexpr size_t kScanPadding = 16;

// text is followed by a NUL and kScanPadding bytes that belong to its buffer.
std::expected<JsonDocument, Error> ParsePaddedInPlace(std::span<char> text, JsonMinusZero minus_zero) {
  ForEachLoneSurrogate({text.data(), text.size()}, [&](size_t at) { std::copy_n("fffd", 4, text.data() + at); });
  // The messages quote the text at the fault or after it, which the decoded strings, written
  // behind the reading position, have not reached.
  const std::string_view view(text.data(), text.size());
  rapidjson::InsituStringStream stream(text.data());
  size_t end = 0;
  auto doc = ParseStream<kParseFlags | rapidjson::kParseInsituFlag>(stream, view, minus_zero, end);
  if (!doc) return doc;
  if (Error err = CheckNothingAfter(view, end)) return std::unexpected(err);
  return doc;
}

}  // namespace

std::expected<JsonDocument, Error> ParseWholeJsonInPlace(std::string& text, JsonMinusZero minus_zero) {
  text.reserve(text.size() + kScanPadding);  // a std::string keeps a NUL after its text
  return ParsePaddedInPlace(text, minus_zero);
}

std::expected<JsonDocument, Error> ParseWholeJsonInPlace(BigBuffer& text, JsonMinusZero minus_zero) {
  text.Reserve(text.size() + 1 + kScanPadding);
  text.data()[text.size()] = '\0';
  return ParsePaddedInPlace({text.data(), text.size()}, minus_zero);
}

}  // namespace base
