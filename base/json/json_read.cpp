// Reading JSON with rapidjson into a tree that owns its strings and holds exact numbers.
#include "base/json/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/format.h"
#include "base/hex.h"
#include "base/json/json_scan.h"
#include "base/utf8.h"

namespace base {
namespace {

// The reader and EncodeJson keep stacks of their own, but code that walks the tree by
// recursion (rapidjson's own copying and comparing among it) must stay within the call
// stack.
constexpr int kMaxDepth = 10000;

// Numbers reach the tree builder as their text and are converted there, exactly; the
// reader's own conversion is not correctly rounded.
constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;

// The code unit of the four hexadecimal digits at i, or -1.
int Hex4At(std::string_view text, size_t i) { return i + 4 > text.size() ? -1 : json_scan::Hex4(text.data() + i); }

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
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(backslash, u)));
    if (mask != 0) return from + static_cast<size_t>(std::countr_zero(mask));
  }
#endif
  for (; from + 1 < text.size(); ++from) {
    if (text[from] == '\\' && text[from + 1] == 'u') return from;
  }
  return std::string_view::npos;
}

// rapidjson rejects a \u escape of a UTF-16 surrogate that is not part of a pair (or, for a
// lone low one, makes bytes of it that are not UTF-8); other readers decode it as U+FFFD.
// So, for the copying reader (the in-place one decodes strings itself: json_scan.h), such
// escapes are rewritten as \ufffd: fix is called with the offset of the four hex digits of
// each. The replacement has the same length, so error offsets still point into the caller's
// text.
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
    if (IsHighSurrogate(unit) && text.substr(i + 6, 2) == "\\u" && IsLowSurrogate(Hex4At(text, i + 8))) {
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

// The number that starts at offset.
std::string_view NumberAt(std::string_view text, size_t offset) {
  const size_t end = text.find_first_not_of("0123456789+-.eE", offset);
  return text.substr(offset, end == std::string_view::npos ? end : end - offset);
}

enum class BuildStop { kNone, kTooDeep, kNumberOutOfRange };

// Builds the tree from the reader's events, converting numbers and bounding the depth. Out is
// the document, or anything that takes its events as a document does.
template <class Out>
class TreeBuilder {
 public:
  using SizeType = rapidjson::SizeType;
  using Stop = BuildStop;

  // number_texts, when given, gets the text of every number put in the tree, in the order
  // of the text.
  TreeBuilder(Out& doc, JsonMinusZero minus_zero, const JsonDecodedMembers* decoded,
              std::vector<std::string>* number_texts)
      : doc_(doc), minus_zero_(minus_zero), decoded_(decoded), number_texts_(number_texts) {}

  Stop stop() const { return stop_; }

  bool Null() { return SkipScalar() || doc_.Null(); }
  bool Bool(bool b) { return SkipScalar() || doc_.Bool(b); }
  // The reader calls these only when it converts numbers itself, which it does not here.
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned u) { return doc_.Uint(u); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t u) { return doc_.Uint64(u); }
  bool Double(double d) { return doc_.Double(d); }

  bool RawNumber(const char* s, SizeType length, bool) {
    if (SkipScalar()) return true;  // its syntax was checked; its value is nobody's
    const std::string_view text(s, length);
    if (number_texts_ != nullptr) number_texts_->emplace_back(text);
    const char* end = s + length;
    // As a double, -0 is written again as -0; as an integer it would come out as 0.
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

  bool String(const char* s, SizeType length, bool copy) { return SkipScalar() || doc_.String(s, length, copy); }
  bool Key(const char* s, SizeType length, bool copy) {
    if (skipping_ > 0) return true;
    if (!Decoded({s, length})) {
      skip_next_ = true;
      ++skipped_.back();
      return true;
    }
    return doc_.Key(s, length, copy);
  }

  bool StartObject() {
    if (SkipContainer()) return true;
    if (!Enter()) return false;
    skipped_.push_back(0);
    return doc_.StartObject();
  }
  bool EndObject(SizeType count) {
    if (skipping_ > 0) return --skipping_, true;
    --depth_;
    count -= skipped_.back();
    skipped_.pop_back();
    return doc_.EndObject(count);
  }
  bool StartArray() { return SkipContainer() || (Enter() && doc_.StartArray()); }
  bool EndArray(SizeType count) {
    if (skipping_ > 0) return --skipping_, true;
    --depth_;
    return doc_.EndArray(count);
  }

 private:
  bool Enter() {
    if (++depth_ <= kMaxDepth) return true;
    stop_ = Stop::kTooDeep;
    return false;
  }

  // Whether the member of that name, in the object being read, is one the decoder reads.
  bool Decoded(std::string_view name) const {
    const size_t depth = static_cast<size_t>(depth_ - 1);  // of the object
    if (decoded_ == nullptr || depth >= decoded_->size() || (*decoded_)[depth].empty()) return true;
    return std::ranges::any_of((*decoded_)[depth],
                               [&](const std::string& field) { return JsonFieldNameMatches(name, field); });
  }

  // A value that is skipped (the value of a member no decoder reads, and everything in it)
  // leaves no trace in the tree.
  bool SkipScalar() {
    if (skip_next_) return skip_next_ = false, true;
    return skipping_ > 0;
  }
  bool SkipContainer() {
    if (skip_next_) {
      skip_next_ = false;
      skipping_ = 1;
      return true;
    }
    if (skipping_ > 0) ++skipping_;
    return skipping_ > 0;
  }

  Out& doc_;
  const JsonMinusZero minus_zero_;
  const JsonDecodedMembers* const decoded_;
  int depth_ = 0;
  Stop stop_ = Stop::kNone;
  std::vector<std::string>* const number_texts_;
  bool skip_next_ = false;         // the next value is a skipped member's
  int skipping_ = 0;               // containers open inside a skipped value
  std::vector<SizeType> skipped_;  // members skipped, of each object open in the tree
};

class SinkHandler;

constexpr unsigned kInPlaceFlags = kParseFlags | rapidjson::kParseInsituFlag;

// Whether the reader scans numbers with json_scan for these flags, stream and handler: true
// for each specialization of ParseNumber below, and required where the reader is used.
template <unsigned kFlags, class Stream, class Handler>
constexpr bool kScansNumbers = false;
template <>
constexpr bool kScansNumbers<kParseFlags, rapidjson::MemoryStream, TreeBuilder<JsonDocument>> = true;
template <>
constexpr bool kScansNumbers<kInPlaceFlags, rapidjson::InsituStringStream, TreeBuilder<JsonDocument>> = true;
template <>
constexpr bool kScansNumbers<kInPlaceFlags, rapidjson::InsituStringStream, TreeBuilder<SinkHandler>> = true;

}  // namespace
}  // namespace base

// rapidjson's reader works out every number it scans, as integers and a double, only for the
// tree builder to throw them away and convert the text itself, exactly: in payloads of
// full-precision doubles that was a sixth of all the work. It also refuses a number that no
// double holds wherever it stands, also in a member that no decoder reads. So its number
// parsing is replaced, for each stream and handler this file reads with, by the scan alone,
// and such a number fails only where the tree builder converts it. Its in-place string
// parsing is replaced too: it took a string's bytes one by one up to a 16-byte boundary
// after every escape, a quarter of the inspector's work on payloads of escaped text.
// (These are explicit specializations of member templates: kScansNumbers above keeps a new
// combination from falling back to rapidjson's own number parsing.)
template <>
template <>
void rapidjson::Reader::ParseNumber<base::kParseFlags, rapidjson::MemoryStream, base::TreeBuilder<base::JsonDocument>>(
    rapidjson::MemoryStream& is, base::TreeBuilder<base::JsonDocument>& handler) {
  base::json_scan::ScanNumber(is, handler, parseResult_);
}

template <>
template <>
void rapidjson::Reader::ParseNumber<base::kInPlaceFlags, rapidjson::InsituStringStream,
                                    base::TreeBuilder<base::JsonDocument>>(
    rapidjson::InsituStringStream& is, base::TreeBuilder<base::JsonDocument>& handler) {
  base::json_scan::ScanNumber(is, handler, parseResult_);
}

template <>
template <>
void rapidjson::Reader::ParseNumber<base::kInPlaceFlags, rapidjson::InsituStringStream,
                                    base::TreeBuilder<base::SinkHandler>>(
    rapidjson::InsituStringStream& is, base::TreeBuilder<base::SinkHandler>& handler) {
  base::json_scan::ScanNumber(is, handler, parseResult_);
}

template <>
template <>
void rapidjson::Reader::ParseString<base::kInPlaceFlags, rapidjson::InsituStringStream,
                                    base::TreeBuilder<base::JsonDocument>>(
    rapidjson::InsituStringStream& is, base::TreeBuilder<base::JsonDocument>& handler, bool is_key) {
  base::json_scan::ScanStringInPlace(is, handler, is_key, parseResult_);
}

template <>
template <>
void rapidjson::Reader::ParseString<base::kInPlaceFlags, rapidjson::InsituStringStream,
                                    base::TreeBuilder<base::SinkHandler>>(rapidjson::InsituStringStream& is,
                                                                          base::TreeBuilder<base::SinkHandler>& handler,
                                                                          bool is_key) {
  base::json_scan::ScanStringInPlace(is, handler, is_key, parseResult_);
}

namespace base {
namespace {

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
      while (bad < text.size() && bad < offset + 6 && json_scan::HexValue(text[bad]) >= 0) ++bad;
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

Error ParseError(std::string_view text, const rapidjson::ParseResult& result, BuildStop stop) {
  const size_t offset = result.Offset();
  if (stop == BuildStop::kTooDeep) {
    return Errorf("nesting deeper than %d levels at offset %d", kMaxDepth, offset);
  }
  if (stop == BuildStop::kNumberOutOfRange) {
    return Errorf("number %s at offset %d does not fit a 64-bit float", NumberAt(text, offset), offset);
  }
  if (result.Code() == rapidjson::kParseErrorDocumentEmpty && offset >= text.size()) {
    return ErrEOF;
  }
  const SyntaxFault fault = LocateFault(text, result.Code(), offset);
  if (fault.offset >= text.size()) return ErrUnexpectedEOF;
  return Errorf("invalid character %s at offset %d: %s", QuoteCharAt(text, fault.offset), fault.offset, fault.expected);
}

// Reads the value at the start of stream, handing its events to out; text is what the
// stream reads, for the messages. end is set to the offset just after the value.
template <unsigned kFlags, class Stream, class Out>
Error ReadStream(Stream& stream, std::string_view text, Out& out, JsonMinusZero minus_zero,
                 const JsonDecodedMembers* decoded, size_t& end, std::vector<std::string>* number_texts = nullptr) {
  static_assert(kScansNumbers<kFlags, Stream, TreeBuilder<Out>>,
                "the reader would refuse numbers no double holds in members that nobody decodes");
  TreeBuilder<Out> builder(out, minus_zero, decoded, number_texts);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result.IsError()) return ParseError(text, result, builder.stop());
  end = stream.Tell();
  return {};
}

// Reads the value at the start of stream into a tree, as ReadStream.
template <unsigned kFlags, class Stream>
[[nodiscard]] std::expected<JsonDocument, Error> ParseStream(Stream& stream, std::string_view text,
                                                             JsonMinusZero minus_zero,
                                                             const JsonDecodedMembers* decoded, size_t& end,
                                                             std::vector<std::string>* number_texts = nullptr) {
  JsonDocument doc;
  Error err;
  auto generate = [&](JsonDocument& handler) {
    err = ReadStream<kFlags>(stream, text, handler, minus_zero, decoded, end, number_texts);
    return !err;
  };
  doc.Populate(generate);
  if (err) return std::unexpected(err);
  return doc;
}

[[nodiscard]] std::expected<JsonDocument, Error> ParseJsonPrefix(std::string_view text, JsonMinusZero minus_zero,
                                                                 const JsonDecodedMembers* decoded, size_t& end,
                                                                 std::vector<std::string>* number_texts = nullptr) {
  const std::optional<std::string> fixed = ReplaceLoneSurrogates(text);
  const std::string_view source = fixed ? std::string_view(*fixed) : text;
  rapidjson::MemoryStream stream(source.data(), source.size());
  return ParseStream<kParseFlags>(stream, text, minus_zero, decoded, end, number_texts);
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Fails unless only white space follows the value, which ends at end.
Error CheckNothingAfter(std::string_view text, size_t end) {
  while (end < text.size() && IsJsonSpace(text[end])) ++end;
  if (end == text.size()) return {};
  return Errorf("invalid character %s at offset %d: expected nothing after the value", QuoteCharAt(text, end), end);
}

}  // namespace

// Gives each number of a finished tree its text: the builder saw the numbers in the order
// of the text, which a walk of the tree in order meets them in.
class JsonNumberTextsBuilder {
 public:
  static void Assign(JsonNumberTexts& numbers, const JsonValue& root, std::vector<std::string> texts) {
    numbers.texts_.clear();
    size_t next = root.IsNumber() ? 1 : 0;  // the top-level value moves with the document
    std::vector<const JsonValue*> pending;
    auto push_children = [&](const JsonValue& v) {
      if (v.IsObject()) {
        for (auto m = v.MemberEnd(); m != v.MemberBegin();) pending.push_back(&(--m)->value);
      } else if (v.IsArray()) {
        for (auto e = v.End(); e != v.Begin();) pending.push_back(--e);
      }
    };
    push_children(root);
    while (!pending.empty() && next < texts.size()) {
      const JsonValue* v = pending.back();
      pending.pop_back();
      if (v->IsNumber()) numbers.texts_.emplace(v, std::move(texts[next++]));
      push_children(*v);
    }
  }
};

std::string_view JsonNumberTexts::Of(const JsonValue& number) const {
  auto it = texts_.find(&number);
  return it == texts_.end() ? std::string_view() : std::string_view(it->second);
}

[[nodiscard]] std::expected<JsonDocument, Error> ParseJson(std::string_view text, JsonMinusZero minus_zero,
                                                           const JsonDecodedMembers* decoded,
                                                           JsonNumberTexts* numbers) {
  size_t end;
  if (numbers == nullptr) return ParseJsonPrefix(text, minus_zero, decoded, end);
  std::vector<std::string> texts;
  auto doc = ParseJsonPrefix(text, minus_zero, decoded, end, &texts);
  if (doc) JsonNumberTextsBuilder::Assign(*numbers, *doc, std::move(texts));
  return doc;
}

[[nodiscard]] std::expected<JsonDocument, Error> ParseWholeJson(std::string_view text, JsonMinusZero minus_zero,
                                                                const JsonDecodedMembers* decoded) {
  size_t end = 0;
  auto doc = ParseJsonPrefix(text, minus_zero, decoded, end);
  if (!doc) return doc;
  if (Error err = CheckNothingAfter(text, end)) return std::unexpected(err);
  return doc;
}

namespace {

// Hands the events of a tree builder to a JsonEventSink, which takes no part in stopping.
class SinkHandler {
 public:
  explicit SinkHandler(JsonEventSink& sink) : sink_(sink) {}
  bool Null() { return sink_.Null(), true; }
  bool Bool(bool b) { return sink_.Bool(b), true; }
  bool Int(int i) { return sink_.Int64(i), true; }
  bool Uint(unsigned u) { return sink_.Uint64(u), true; }
  bool Int64(int64_t i) { return sink_.Int64(i), true; }
  bool Uint64(uint64_t u) { return sink_.Uint64(u), true; }
  bool Double(double d) { return sink_.Double(d), true; }
  bool String(const char* s, rapidjson::SizeType length, bool) { return sink_.String({s, length}), true; }
  bool Key(const char* s, rapidjson::SizeType length, bool) { return sink_.Key({s, length}), true; }
  bool StartObject() { return sink_.StartObject(), true; }
  bool EndObject(rapidjson::SizeType) { return sink_.EndObject(), true; }
  bool StartArray() { return sink_.StartArray(), true; }
  bool EndArray(rapidjson::SizeType) { return sink_.EndArray(), true; }

 private:
  JsonEventSink& sink_;
};

// text is followed by a NUL and json_scan::kPadding bytes that belong to its buffer. Out is a
// JsonDocument or a SinkHandler.
template <class Out>
Error ReadPaddedInPlace(std::span<char> text, Out& out, JsonMinusZero minus_zero, const JsonDecodedMembers* decoded) {
  // The messages quote the text at the fault or after it, which the decoded strings, written
  // behind the reading position, have not reached.
  const std::string_view view(text.data(), text.size());
  rapidjson::InsituStringStream stream(text.data());
  size_t end = 0;
  if (Error err = ReadStream<kInPlaceFlags>(stream, view, out, minus_zero, decoded, end)) {
    return err;
  }
  return CheckNothingAfter(view, end);
}

[[nodiscard]] std::expected<JsonDocument, Error> ParsePaddedInPlace(std::span<char> text, JsonDocument doc,
                                                                    JsonMinusZero minus_zero,
                                                                    const JsonDecodedMembers* decoded) {
  Error err;
  auto generate = [&](JsonDocument& handler) {
    err = ReadPaddedInPlace(text, handler, minus_zero, decoded);
    return !err;
  };
  doc.Populate(generate);
  if (err) return std::unexpected(err);
  return doc;
}

// Makes text a NUL-terminated buffer with room for the reader's loads past its end.
std::span<char> PadForReading(BigBuffer& text) {
  text.Reserve(text.size() + 1 + json_scan::kPadding);
  text.data()[text.size()] = '\0';
  return {text.data(), text.size()};
}

}  // namespace

[[nodiscard]] std::expected<JsonDocument, Error> ParseWholeJsonInPlace(std::string& text, JsonMinusZero minus_zero,
                                                                       const JsonDecodedMembers* decoded) {
  text.reserve(text.size() + json_scan::kPadding);  // a std::string keeps a NUL after its text
  return ParsePaddedInPlace(text, JsonDocument(), minus_zero, decoded);
}

JsonDocument JsonParseScratch::NewDocument() {
  pool_.reset();
  tree_arena_.Rewind();
  stack_arena_.Rewind();
  // Pieces of 64 KiB, larger than other documents take: the arena keeps its block from one
  // payload to the next, so their size costs nothing after the first. rapidjson's own first
  // stack.
  constexpr size_t kTreeChunk = size_t{64} << 10, kStackStart = 1024;
  pool_.emplace(kTreeChunk, &tree_arena_);
  return JsonDocument(&*pool_, kStackStart, &stack_arena_);
}

[[nodiscard]] std::expected<JsonDocument, Error> ParseWholeJsonInPlace(std::string& text, JsonParseScratch& scratch) {
  text.reserve(text.size() + json_scan::kPadding);
  return ParsePaddedInPlace(text, scratch.NewDocument(), JsonMinusZero::kAsFloat, nullptr);
}

Error ReadWholeJsonInPlace(BigBuffer& text, JsonEventSink& sink, JsonMinusZero minus_zero,
                           const JsonDecodedMembers* decoded) {
  SinkHandler handler(sink);
  return ReadPaddedInPlace(PadForReading(text), handler, minus_zero, decoded);
}

}  // namespace base
