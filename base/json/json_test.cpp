#include "base/json/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/utf8.h"

namespace base {
namespace {

std::string Quoted(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

std::string Number(double value) {
  std::string out;
  AppendJsonNumber(out, value);
  return out;
}

// Parses text and writes it again, compact, or returns the error text.
std::string Reencode(std::string_view text, int indent = 0) {
  auto doc = ParseJson(text);
  if (!doc) return "parse error: " + doc.error().Text();
  auto out = EncodeJson(*doc, indent);
  if (!out) return "encode error: " + out.error().Text();
  return *out;
}

const std::string kFffd = "\xEF\xBF\xBD";

TEST(JsonStringTest, EscapesByTheWritingRules) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain text /", R"("plain text /")"},
      {"\"quoted\" \\back\\", R"("\"quoted\" \\back\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"\u2028 and \u2029", R"("\u2028 and \u2029")"},
      {"\x7f", "\"\x7f\""},
      {"é € 😀 \u2027 \u202a", "\"é € 😀 \u2027 \u202a\""},
      // Each byte that starts no valid sequence becomes one U+FFFD.
      {"\xffok", "\"" + kFffd + "ok\""},
      {"o\xffk", "\"o" + kFffd + "k\""},
      {"ok\xff", "\"ok" + kFffd + "\""},
      {"\x80\xbf", "\"" + kFffd + kFffd + "\""},
      {"a\xe2\x82", "\"a" + kFffd + kFffd + "\""},                        // truncated three-byte sequence
      {"\xf0\x9f\x98z", "\"" + kFffd + kFffd + kFffd + "z\""},            // truncated four-byte sequence
      {"\xed\xa0\x80", "\"" + kFffd + kFffd + kFffd + "\""},              // a surrogate in UTF-8 bytes
      {"\xc0\x80", "\"" + kFffd + kFffd + "\""},                          // overlong NUL
      {"\xf4\x90\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},  // above U+10FFFF
      {"\xe2\x82\xac\xe2\x82", "\"€" + kFffd + kFffd + "\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quoted(c.in), c.want) << "input " << testing::PrintToString(c.in);
  }
}

// Plain text is scanned a block of bytes at a time: a byte that needs writing otherwise is
// found in every place of a first and a second block, and runes are whole across the pieces
// a long string is written in.
TEST(JsonStringTest, SpecialBytesAnywhereInLongText) {
  const std::string specials[] = {"\"", "\\",     "\n", std::string("\0", 1), "\x1f", "<", ">", "&", "\x7f", "\xff",
                                  "é",  "\u2028", "😀"};
  for (const std::string& special : specials) {
    const std::string written = Quoted(special).substr(1, Quoted(special).size() - 2);
    for (size_t at = 0; at <= 33; ++at) {
      const std::string before(at, 'a'), after(48 - at, 'b');
      EXPECT_EQ(Quoted(before + special + after), "\"" + before + written + after + "\"")
          << testing::PrintToString(special) << " at " << at;
    }
  }
  for (size_t at = 4090; at <= 4097; ++at) {
    SCOPED_TRACE(at);
    const std::string lead(at, 'x'), tail(5000, 'y');
    EXPECT_EQ(Quoted(lead + "€" + tail), "\"" + lead + "€" + tail + "\"");
    EXPECT_EQ(Quoted(lead + "éд" + tail), "\"" + lead + "éд" + tail + "\"");
    EXPECT_EQ(Quoted(lead + "\xe2\x82" + tail), "\"" + lead + kFffd + kFffd + tail + "\"");
  }
  std::string controls(10000, '\x01'), want = "\"";
  for (size_t i = 0; i < controls.size(); ++i) want += "\\u0001";
  EXPECT_EQ(Quoted(controls), want + "\"");
}

// Escapes come every few bytes in some text, several in one block: random text of escapes,
// plain letters and whole and broken runes (runs of two-byte letters among them) is written
// as its runes are, one by one.
TEST(JsonStringTest, TextWrittenAsItsRunesOneByOne) {
  const std::string pieces[] = {"a", "bc", "\"", "\\", "\n",     "\t",   std::string("\0", 1), "<",    "&",
                                "é", "д",  "€",  "😀",  "\u2028", "\xff", "\xe2\x82",           "\xc3", "\x80"};
  std::mt19937 random(7);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const size_t count = random() % 80;
    for (size_t k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
    std::string want = "\"";
    for (size_t i = 0; i < text.size();) {
      const size_t size = DecodeRune(std::string_view(text).substr(i)).size;
      const std::string one = Quoted(text.substr(i, size));
      want += one.substr(1, one.size() - 2);
      i += size;
    }
    ASSERT_EQ(Quoted(text), want + "\"") << testing::PrintToString(text);
  }
}

TEST(JsonNumberTest, ShortestFormPlainOrExponent) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {100, "100"},
      {-42, "-42"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      // Zeros inside the last eight digits, and 9, 16 and 17 digits.
      {100000001, "100000001"},
      {1000000000000001, "1000000000000001"},
      {10000000000000002.0, "10000000000000002"},
      {1e20, "100000000000000000000"},
      {12345678901234567890.0, "12345678901234567000"},
      {999999999999999868928.0, "999999999999999900000"},  // the double just below 1e21
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {9.999999999999997e-7, "9.999999999999997e-7"},  // the double just below 1e-6
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(c.in), c.want) << "value " << c.in;
  }
}

// The significant digits of a number as written, without sign, point, exponent or the zeros
// around them: "-0.00120e+5" gives "12".
std::string SignificantDigits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9' && (c != '0' || !digits.empty())) digits += c;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return digits;
}

// Every double reads back from its text, in the form its magnitude asks for, with the same
// digits as the standard library's shortest form (a different algorithm).
TEST(JsonNumberTest, RandomDoublesReadBackInTheShortestDigits) {
  std::mt19937_64 random(20240521);
  for (int n = 0; n < 200000; ++n) {
    uint64_t bits = random();
    // Every fourth value has a short mantissa, as most numbers people write have.
    if (n % 4 == 0) bits &= ~uint64_t{0} << 40;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = Number(value);
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    ASSERT_EQ(*end, '\0') << text;
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    ASSERT_EQ(text.find('e') == std::string::npos, plain) << text;
    // No zero that the form leaves out: after the last digit of a fraction, or before the
    // first digit of a whole part.
    std::string_view mantissa = std::string_view(text).substr(0, text.find('e'));
    if (mantissa.front() == '-') mantissa.remove_prefix(1);
    if (mantissa.find('.') != std::string_view::npos) {
      ASSERT_NE(mantissa.back(), '0') << text;
    }
    ASSERT_TRUE(mantissa.size() == 1 || mantissa[0] != '0' || mantissa[1] == '.') << text;
    char reference[32];
    const char* reference_end =
        std::to_chars(reference, reference + sizeof reference, value, std::chars_format::scientific).ptr;
    ASSERT_EQ(SignificantDigits(text), SignificantDigits(std::string_view(reference, reference_end))) << text;
  }
}

// One value with every kind of token, written by hand.
void WriteSample(JsonWriter& w) {
  w.BeginObject();
  w.Key("name");
  w.String("a<b");
  w.Key("list");
  w.BeginArray();
  w.Int(-7);
  w.Uint(18446744073709551615u);
  EXPECT_TRUE(w.Double(0.5).ok());
  w.Bool(true);
  w.Bool(false);
  w.Null();
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.BeginArray();
  w.BeginObject();
  w.Key("k");
  w.Int(1);
  w.EndObject();
  w.EndArray();
  w.EndArray();
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
}

TEST(JsonWriterTest, CompactHasNoWhiteSpace) {
  std::string out;
  JsonWriter w(out);
  WriteSample(w);
  EXPECT_EQ(out, R"({"name":"a\u003cb","list":[-7,18446744073709551615,0.5,true,false,null,{},[],)"
                 R"([{"k":1}]],"empty":{}})");
}

TEST(JsonWriterTest, IndentedPutsEachMemberOnItsOwnLine) {
  std::string out;
  JsonWriter w(out, 2);
  WriteSample(w);
  EXPECT_EQ(out, R"({
  "name": "a\u003cb",
  "list": [
    -7,
    18446744073709551615,
    0.5,
    true,
    false,
    null,
    {},
    [],
    [
      {
        "k": 1
      }
    ]
  ],
  "empty": {}
})");
}

TEST(JsonWriterTest, DoubleRejectsWhatJsonCannotHold) {
  std::string out;
  JsonWriter w(out);
  w.BeginArray();
  EXPECT_EQ(w.Double(std::nan("")).Text(), "unsupported value: NaN");
  EXPECT_EQ(w.Double(INFINITY).Text(), "unsupported value: +Inf");
  EXPECT_EQ(w.Double(-INFINITY).Text(), "unsupported value: -Inf");
  EXPECT_TRUE(w.Double(2).ok());
  w.EndArray();
  EXPECT_EQ(out, "[2]");
}

TEST(EncodeJsonTest, FailsForAFloatJsonCannotHold) {
  JsonDocument doc;
  doc.SetArray();
  doc.PushBack(1, doc.GetAllocator());
  doc.PushBack(std::nan(""), doc.GetAllocator());
  auto out = EncodeJson(doc);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "unsupported value: NaN");
}

TEST(EncodeJsonTest, SortsMembersAndKeepsTheLastDuplicate) {
  EXPECT_EQ(Reencode(R"({"b": 1, "a": "<x>"})"), R"({"a":"\u003cx\u003e","b":1})");
  EXPECT_EQ(Reencode(R"({"b":1,"a":{"z":[1,{"y":null,"x":true}],"c":"c"},"b":2,"B":3,"b":{"q":0}})"),
            R"({"B":3,"a":{"c":"c","z":[1,{"x":true,"y":null}]},"b":{"q":0}})");
  // Members sort by their bytes, not by case or by length.
  EXPECT_EQ(Reencode(R"({"ab":1,"a":2,"Z":3,"é":4,"":5})"), R"({"":5,"Z":3,"a":2,"ab":1,"é":4})");
}

// The order of one object is kept for the next at the same depth; each of these, written in
// turn, would take the order of the one before it if the names were not compared whole.
TEST(EncodeJsonTest, ObjectsWrittenInTurnAreEachSorted) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"b":3,"a":4})", R"({"a":4,"b":3})"},
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})"},
      {R"({"ab":1,"c":2})", R"({"ab":1,"c":2})"},
      {R"({"a":1,"bc":2})", R"({"a":1,"bc":2})"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"":1,"ba":2})", R"({"":1,"ba":2})"},
      {R"({"b":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"b":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"x":{"d":1,"c":2},"y":[{"f":1,"e":2},{"f":3,"e":4}]})",
       R"({"x":{"c":2,"d":1},"y":[{"e":2,"f":1},{"e":4,"f":3}]})"},
      {R"({"x":{"d":1,"c":2,"e":0},"y":[{"e":1,"f":2}]})", R"({"x":{"c":2,"d":1,"e":0},"y":[{"e":1,"f":2}]})"},
  };
  // One scratch for all, as a listing keeps it: each object meets the order of the one before.
  JsonEncoderScratch scratch;
  for (const auto& [text, want] : cases) {
    auto doc = ParseJson(text);
    ASSERT_TRUE(doc) << text;
    std::string out;
    ASSERT_FALSE(AppendEncodedJson(out, *doc, scratch)) << text;
    EXPECT_EQ(out, want) << text;
  }
}

TEST(EncodeJsonTest, NamesSortAndMergeAsWritten) {
  // "\xff" is written as U+FFFD: it sorts after "é" and is the same name as U+FFFD itself.
  const std::string text = "{\"\xff\":1,\"\xc3\xa9\":2,\"" + kFffd + "\":3,\"z\":4}";
  EXPECT_EQ(Reencode(text), "{\"z\":4,\"é\":2,\"" + kFffd + "\":3}");
  // A name that ends inside a sequence the other completes, or goes on after it.
  const std::string prefixes = "{\"a\xc3z\":1,\"a\xc3\":2,\"a\xc3\xa9\":3,\"a\":4,\"a\xc3\xa9z\":5}";
  EXPECT_EQ(Reencode(prefixes), "{\"a\":4,\"aé\":3,\"aéz\":5,\"a" + kFffd + "\":2,\"a" + kFffd + "z\":1}");
}

TEST(EncodeJsonTest, IndentedForm) {
  EXPECT_EQ(Reencode(R"({"b":[1,2],"a":{},"c":[],"d":{"e":"f"}})", 2), R"({
  "a": {},
  "b": [
    1,
    2
  ],
  "c": [],
  "d": {
    "e": "f"
  }
})");
  EXPECT_EQ(Reencode("[]", 2), "[]");
  EXPECT_EQ(Reencode("7", 2), "7");
}

TEST(EncodeJsonTest, IndentedFormOfDeepNesting) {
  // Deep enough that the indentation is wider than any one line break prepared for it.
  constexpr int kDepth = 60;
  std::string text, want;
  for (int level = 0; level < kDepth; ++level) {
    text += '[';
    want += "[\n" + std::string(2 * static_cast<size_t>(level + 1), ' ');
  }
  text += "true";
  want += "true";
  for (int level = kDepth - 1; level >= 0; --level) {
    text += ']';
    want += "\n" + std::string(2 * static_cast<size_t>(level), ' ') + "]";
  }
  EXPECT_EQ(Reencode(text, 2), want);
}

TEST(EncodeJsonTest, NumbersPassThroughADouble) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"1.0", "1"},
      {"1E2", "100"},
      {"-0", "-0"},
      {"-0.0", "-0"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"12345678901234567890", "12345678901234567000"},
      {"9007199254740993", "9007199254740992"},
      {"0", "0"},
      {"-17", "-17"},
      {"1000000", "1000000"},
      {"9007199254740992", "9007199254740992"},
      {"-9007199254740992", "-9007199254740992"},
      {"-9007199254740993", "-9007199254740992"},
      {"-9223372036854775808", "-9223372036854776000"},
      {"18446744073709551615", "18446744073709552000"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"1e21", "1e+21"},
      {"1e-400", "0"},
      {"-1e-400", "-0"},
      {"0." + std::string(400, '0') + "1", "0"},
      {"0e400", "0"},
      {"-0.0E+999", "-0"},
      {"1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895"
       "5863276687817154045895351438246423432132688946418276846754670353751698604991057655128207"
       "6245490090389328944075868508455133942304583236903222948165808559332123348274797826204144"
       "723168738177180919299881250404026184124858368",
       "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reencode(c.in), c.want) << c.in;
  }
}

TEST(EncodeJsonTest, StringsAreWrittenAgainByTheRules) {
  EXPECT_EQ(Reencode(R"(["\u003c\/\u00e9\n", "\ud83d\ude00"])"), "[\"\\u003c/é\\n\",\"😀\"]");
  // Bytes that are not UTF-8 pass through the reader and become U+FFFD on the way out.
  EXPECT_EQ(Reencode("{\"k\xff\":\"v\xed\xa0\x80\"}"), "{\"k" + kFffd + "\":\"v" + kFffd + kFffd + kFffd + "\"}");
}

TEST(EncodeJsonTest, LoneSurrogateEscapesDecodeAsReplacement) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"("\ud800")", "\"" + kFffd + "\""},
      {R"("\uDC00x")", "\"" + kFffd + "x\""},
      {R"("\ud800\u0041")", "\"" + kFffd + "A\""},
      {R"("\ud800\ud83d\ude00")", "\"" + kFffd + "😀\""},
      {R"("\ude00\ud83d")", "\"" + kFffd + kFffd + "\""},
      {R"("\\ud800")", R"("\\ud800")"},  // an escaped backslash, then plain letters
      {R"("\\\ud800")", "\"\\\\" + kFffd + "\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Reencode(c.in), c.want) << c.in;
  }
}

// Strings pieced together from escapes of surrogates and other code units, escaped
// backslashes and plain letters that look like the rest of an escape: each decodes as UTF-16
// would, a surrogate without its other half as U+FFFD, in the copying and the in-place reader.
TEST(EncodeJsonTest, SurrogateEscapesAmongBackslashesDecodeAsUtf16) {
  struct Piece {
    std::string_view text;
    int unit;  // the code unit of a \u escape, else -1 for the text itself
  };
  const Piece pieces[] = {{R"(\ud800)", 0xD800},
                          {R"(\udbff)", 0xDBFF},
                          {R"(\udc00)", 0xDC00},
                          {R"(\udfff)", 0xDFFF},
                          {R"(\ud83d)", 0xD83D},
                          {R"(\ude00)", 0xDE00},
                          {R"(\u0041)", 0x41},
                          {R"(\\)", '\\'},
                          {"u", 'u'},
                          {"d800", -1},
                          {"x", 'x'}};
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    std::string text = "\"";
    std::vector<int> units;  // literal ASCII as itself
    for (int k = std::uniform_int_distribution<int>(0, 8)(random); k > 0; --k) {
      const Piece& piece = pieces[random() % std::size(pieces)];
      text += piece.text;
      if (piece.unit >= 0) {
        units.push_back(piece.unit);
      } else {
        units.insert(units.end(), piece.text.begin(), piece.text.end());
      }
    }
    text += '"';
    std::string decoded;
    for (size_t i = 0; i < units.size(); ++i) {
      const int unit = units[i];
      const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
      if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        const int rune = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
        for (const int byte :
             {0xF0 | rune >> 18, 0x80 | (rune >> 12 & 0x3F), 0x80 | (rune >> 6 & 0x3F), 0x80 | (rune & 0x3F)}) {
          decoded += static_cast<char>(byte);
        }
      } else if (high || low) {
        decoded += kFffd;
      } else {
        decoded += static_cast<char>(unit);
      }
    }
    const std::string want = Quoted(decoded);
    ASSERT_EQ(Reencode(text), want) << text;
    std::string in_place = text;
    auto doc = ParseWholeJsonInPlace(in_place);
    ASSERT_TRUE(doc) << text;
    ASSERT_EQ(EncodeJson(*doc).value_or("encode error"), want) << text;
  }
}

TEST(ParseJsonTest, EmptyTextIsEof) {
  for (std::string_view text : {"", " ", " \n\t\r "}) {
    auto doc = ParseJson(text);
    ASSERT_FALSE(doc) << testing::PrintToString(text);
    EXPECT_TRUE(Is(doc.error(), ErrEOF));
  }
}

TEST(ParseJsonTest, TextEndingInsideTheValueIsUnexpectedEof) {
  for (std::string_view text : {"[",
                                "[1",
                                "[1,",
                                "{",
                                "{\"a\"",
                                "{\"a\":",
                                "{\"a\":1",
                                "{\"a\":1,",
                                "\"abc",
                                "\"ab\\",
                                "\"\\u12",
                                "\"\\ud800\\udc",
                                "tru",
                                "n",
                                "-",
                                "1.",
                                "1e",
                                "1e+",
                                "[\"\\ud800\"",
                                "  {\"a\": [1, {\"b\": null"}) {
    auto doc = ParseJson(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_TRUE(Is(doc.error(), ErrUnexpectedEOF)) << text << ": " << doc.error().Text();
  }
}

TEST(ParseJsonTest, EveryTruncationIsUnexpectedEof) {
  const std::string text = R"( {"a": [1, -2.5e+3, "x\u00e9\n\ud83d\ude00", true, false, null,)"
                           R"( {}, []], "b": {"c": "d"}})";
  for (size_t n = 0; n < text.size(); ++n) {
    const std::string cut = text.substr(0, n);
    auto doc = ParseJson(cut);
    ASSERT_FALSE(doc) << cut;
    EXPECT_TRUE(Is(doc.error(), n <= 1 ? ErrEOF : ErrUnexpectedEOF)) << cut << ": " << doc.error().Text();
  }
  EXPECT_TRUE(ParseJson(text));
}

TEST(ParseJsonTest, TrailingDataIsIgnored) {
  EXPECT_EQ(Reencode("{\"a\":1} trailing"), R"({"a":1})");
  EXPECT_EQ(Reencode("[1]]"), "[1]");
  EXPECT_EQ(Reencode("1 2"), "1");
  EXPECT_EQ(Reencode("nullx"), "null");
  EXPECT_EQ(Reencode("01"), "0");  // a number that begins with 0 ends there
  EXPECT_EQ(Reencode("-01"), "-0");
  EXPECT_EQ(Reencode(std::string("[]\0garbage", 10)), "[]");
}

TEST(ParseJsonTest, WholeTextAllowsOnlyWhiteSpaceAfterTheValue) {
  EXPECT_TRUE(ParseWholeJson("{\"a\":1} \r\n\t"));
  auto doc = ParseWholeJson("{\"a\":1} x");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().Text(), "invalid character 'x' at offset 8: expected nothing after the value");
  doc = ParseWholeJson(std::string("[]\0", 3));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().Text(), "invalid character '\\x00' at offset 2: expected nothing after the value");
  EXPECT_TRUE(Is(ParseWholeJson(" ").error(), ErrEOF));
}

TEST(ParseJsonTest, SyntaxErrorsNameTheCharacterAndOffset) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"x", "invalid character 'x' at offset 0: expected a value"},
      {"trux", "invalid character 'x' at offset 3: expected true, false or null"},
      {"[1,]", "invalid character ']' at offset 3: expected a value"},
      {"[1 2]", "invalid character '2' at offset 3: expected ',' or ']' after an element"},
      {"{1:2}", "invalid character '1' at offset 1: expected a member name in double quotes"},
      {"{\"a\",1}", "invalid character ',' at offset 4: expected ':' after a member name"},
      {"{\"a\":1]", "invalid character ']' at offset 6: expected ',' or '}' after a member"},
      {"{\"a\":1,}", "invalid character '}' at offset 7: expected a member name in double quotes"},
      {"\"\\q\"", "invalid character 'q' at offset 2: invalid escape"},
      {"\"\\u12x4\"", "invalid character 'x' at offset 5: expected a hexadecimal digit in a \\u escape"},
      {"\"a\tb\"", "invalid character '\\x09' at offset 2: control character in a string"},
      {std::string("\"a\0\"", 4), "invalid character '\\x00' at offset 2: control character in a string"},
      {std::string("[\0]", 3), "invalid character '\\x00' at offset 1: expected a value"},
      {"1.x", "invalid character 'x' at offset 2: expected a digit after the decimal point"},
      {"1ex", "invalid character 'x' at offset 2: expected a digit in the exponent"},
      {"-x", "invalid character 'x' at offset 1: expected a digit after '-'"},
      {"[é]", "invalid character 'é' at offset 1: expected a value"},
      {"\xff", "invalid character '\\xff' at offset 0: expected a value"},
      {"'a'", "invalid character '\\'' at offset 0: expected a value"},
      {"\u2028", "invalid character '\\u2028' at offset 0: expected a value"},
      {"[1e400]", "number 1e400 at offset 1 does not fit a 64-bit float"},
      {"[-2e308]", "number -2e308 at offset 1 does not fit a 64-bit float"},
      {"[1,\n\t-2.5E+400]", "number -2.5E+400 at offset 5 does not fit a 64-bit float"},
      {"1e400", "number 1e400 at offset 0 does not fit a 64-bit float"},
      // Where no value may begin, the reader stops at the number's first character.
      {"{\"a\"1e400}", "invalid character '1' at offset 4: expected ':' after a member name"},
      {"[true1e400]", "invalid character '1' at offset 5: expected ',' or ']' after an element"},
      {"[0x1e400]", "invalid character 'x' at offset 2: expected ',' or ']' after an element"},
      {"[\"3e400\"1e400]", "invalid character '1' at offset 8: expected ',' or ']' after an element"},
      // A number that begins with 0 ends there: 007 is no number.
      {"[00]", "invalid character '0' at offset 2: expected ',' or ']' after an element"},
      {"[01]", "invalid character '1' at offset 2: expected ',' or ']' after an element"},
      {"[-01]", "invalid character '1' at offset 3: expected ',' or ']' after an element"},
      {"[{\"n\":007}]", "invalid character '0' at offset 7: expected ',' or '}' after a member"},
  };
  auto fault = [](const std::expected<JsonDocument, Error>& doc) { return doc ? "no error" : doc.error().Text(); };
  for (const Case& c : cases) {
    auto doc = ParseJson(c.in);
    EXPECT_EQ(fault(doc), c.want) << testing::PrintToString(c.in);
    EXPECT_FALSE(!doc && Is(doc.error(), ErrUnexpectedEOF));
    std::string in_place = c.in;
    EXPECT_EQ(fault(ParseWholeJsonInPlace(in_place)), c.want) << "in place: " << testing::PrintToString(c.in);
  }
}

TEST(ParseJsonTest, NestingIsBounded) {
  const int limit = 10000;
  std::string deep = std::string(limit, '[') + std::string(limit, ']');
  auto doc = ParseJson(deep);
  ASSERT_TRUE(doc) << doc.error().Text();
  auto out = EncodeJson(*doc);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, deep);

  std::string deeper;
  for (int i = 0; i <= limit; ++i) deeper += "{\"a\":";
  auto failed = ParseJson(deeper);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "nesting deeper than 10000 levels at offset 50000");
}

TEST(ParseJsonTest, DocumentOwnsItsStrings) {
  auto text =
      std::make_unique<std::string>(R"({"short":"s","long":"a string long enough to live outside the value itself",)"
                                    R"("n":12.5})");
  auto doc = ParseJson(*text);
  text.reset();
  ASSERT_TRUE(doc);
  EXPECT_STREQ((*doc)["short"].GetString(), "s");
  EXPECT_STREQ((*doc)["long"].GetString(), "a string long enough to live outside the value itself");
  EXPECT_EQ((*doc)["n"].GetDouble(), 12.5);
  JsonDocument moved = std::move(*doc);
  EXPECT_EQ(*EncodeJson(moved), R"({"long":"a string long enough to live outside the value itself",)"
                                R"("n":12.5,"short":"s"})");
}

// The whole-text reading of text, written again compact, or its error; in place or not.
std::string ReencodeWhole(std::string text, bool in_place) {
  auto doc = in_place ? ParseWholeJsonInPlace(text) : ParseWholeJson(text);
  if (!doc) return "parse error: " + doc.error().Text();
  auto out = EncodeJson(*doc);
  return out ? *out : "encode error: " + out.error().Text();
}

// Reading in place writes decoded strings over the text: every result and every message must
// be as the copying reader gives them, faults after shrunken escapes and at the end included.
TEST(ParseJsonTest, InPlaceReadsAsTheCopyingReaderDoes) {
  const std::string cases[] = {
      R"({"b":"x\u00e9\n\ud83d\ude00\/","a":[1,-2.5e+3,true,false,null,{},[]],"c":"plain"})",
      R"(["\ud800","\uDC00x","\ud800\u0041","\\ud800","\\\ud800","\ude00\ud83d"])",
      R"(["\n\n\n\n", "\q"])",
      R"(["\t\t\t", "\u12x4"])",
      "[\"\\n\\n\\n\", \"a\tb\"]",
      R"(["\n\n\n\n\n\n", 1e400])",
      R"({"\n\n\n\n":1 2})",
      R"({"a":"\n\n\n\n\n"} x)",
      std::string("[\"\\n\\n\\n\"]\0", 10),
      std::string("[\"\\n\\n\", 1,\0 2]", 15),
      std::string("[\"\\n\\n\", \"a\0b\"]", 15),
      R"(["\n\n\n\n\n", "unterminated)",
      R"(["\n\n\n", tru])",
      "{\"k\xff\":\"v\xed\xa0\x80\"}",
      "",
      " ",
      R"([1e3, 7, 18446744073709551615, 0.1, "0.1", -0])",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(ReencodeWhole(text, true), ReencodeWhole(text, false)) << testing::PrintToString(text);
  }
}

// In place, strings are scanned sixteen bytes at a time and decoded over themselves: each
// kind of escape and fault, at each place around the blocks of a long string, reads as the
// copying reader reads it.
TEST(ParseJsonTest, InPlaceStringsReadAsTheCopyingReaderDoes) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  // Escapes and bytes that read; lone surrogates, which read as U+FFFD; and what fails: bad
  // escapes and control characters.
  const std::string inserts[] = {
      "",
      "\\n",
      "\\\"",
      "\\\\",
      "\\/",
      "\\b\\f\\r\\t",
      "\\u00e9",
      "\\u20AC",
      "é",
      "\\ud83d\\ude00",
      "\x7f",
      "\xff",
      "\\ud800",
      "\\ud800\\u12x4",
      "\\ud83d\\u0041",
      "\\ude00x",
      "\\x",
      "\\u12x4",
      "\\u12",
      "\x01",
      "\x1a",
      "\x1f",
      "\t",
  };
  for (size_t at = 0; at <= 34; ++at) {
    for (const std::string& insert : inserts) {
      for (const std::string& end : {std::string("\"]"), std::string("\\"), std::string("")}) {
        const std::string text = "[\"" + plain.substr(0, at) + insert + plain.substr(at) + end;
        ASSERT_EQ(ReencodeWhole(text, true), ReencodeWhole(text, false)) << testing::PrintToString(text);
      }
    }
  }
}

// The reader scans digits eight at a time: a run of each length around eight, in each part
// of a number, ends where it ends, whether more text follows or the text ends there.
TEST(ParseJsonTest, DigitRunsOfEveryLength) {
  const std::string digits = "1234567891234567";
  for (size_t n = 1; n <= digits.size(); ++n) {
    const std::string run = digits.substr(0, n);
    struct Case {
      std::string in, want;
    };
    const Case cases[] = {
        {"[" + run + ",-" + run + "]", "[" + run + ",-" + run + "]"},
        {run, run},
        {"[1." + run.substr(0, std::min<size_t>(n, 14)) + "]", "[1." + run.substr(0, std::min<size_t>(n, 14)) + "]"},
        {"[1e" + std::string(n - 1, '0') + "5]", "[100000]"},
        {"[1E-" + std::string(n - 1, '0') + "5 ]", "[0.00001]"},
        {"[" + run + ".]", "parse error: invalid character ']' at offset " + std::to_string(n + 2) +
                               ": expected a digit after the decimal point"},
        {"[" + run + "x]", "parse error: invalid character 'x' at offset " + std::to_string(n + 1) +
                               ": expected ',' or ']' after an element"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(Reencode(c.in), c.want) << c.in;
      EXPECT_EQ(ReencodeWhole(c.in, true), c.want) << c.in;
    }
  }
}

// One scratch serves one parse after another, small and large (a tree and a stack far beyond
// its first blocks), as if each had memory of its own.
TEST(ParseJsonTest, ScratchServesOneDocumentAfterAnother) {
  std::string large = "[";
  for (int i = 0; i < 20000; ++i) large += std::to_string(i) + ".5,\"s" + std::to_string(i) + "\",";
  large += "{}]";
  const std::string texts[] = {
      R"({"b":"x\u00e9\n","a":[1,-2.5e+3,true,null,{},[]]})",
      large,
      R"([1e400])",
      "[\"unterminated",
      R"({"z":1,"y":{"x":[0.1]}})",
      large,
      " {} ",
  };
  JsonParseScratch scratch;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) {
      std::string own = text, shared = text;
      auto want = ParseWholeJsonInPlace(own);
      auto got = ParseWholeJsonInPlace(shared, scratch);
      ASSERT_EQ(got.has_value(), want.has_value()) << text.substr(0, 40);
      if (want) {
        EXPECT_EQ(*EncodeJson(*got), *EncodeJson(*want)) << text.substr(0, 40);
      }
    }
  }
}

// Members that no decoder reads are skipped: still read as JSON, but left out of the tree and
// their numbers never converted, so that one no double holds rejects nothing there.
TEST(ParseJsonTest, MembersNotDecodedAreCheckedButNotConverted) {
  const JsonDecodedMembers decoded = {{"keep"}, {}};
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "copying");
    std::string text;  // the in-place tree's strings live in it
    auto parse = [&](std::string_view input) {
      text = input;
      return in_place ? ParseWholeJsonInPlace(text, JsonMinusZero::kAsFloat, &decoded)
                      : ParseWholeJson(text, JsonMinusZero::kAsFloat, &decoded);
    };
    auto doc = parse(R"({"x":1e400,"KEEP":{"y":[2]},"w":{"v":["1e400",-1E+999]}})");
    ASSERT_TRUE(doc) << doc.error().Text();
    EXPECT_EQ(EncodeJson(*doc).value_or("?"), R"({"KEEP":{"y":[2]}})");
    auto decoded_number = parse(R"({"x":1e400,"keep":[1, 2e400]})");
    ASSERT_FALSE(decoded_number);
    EXPECT_EQ(decoded_number.error().Text(), "number 2e400 at offset 22 does not fit a 64-bit float");
    EXPECT_FALSE(parse(R"({"x":[1,],"keep":1})"));
    EXPECT_FALSE(parse(R"({"x":1e400.5,"keep":1})"));
  }
}

TEST(ParseJsonTest, NumbersAndStringsKeepTheirKind) {
  auto doc = ParseJson(R"([1000, 1.0, 1e3, 18446744073709551615, -0, "1", -9223372036854775808])");
  ASSERT_TRUE(doc);
  const JsonValue& a = *doc;
  EXPECT_TRUE(a[0].IsInt64());
  EXPECT_FALSE(a[0].IsString());
  EXPECT_TRUE(a[1].IsDouble());
  EXPECT_TRUE(a[2].IsDouble());
  EXPECT_TRUE(a[3].IsUint64());
  EXPECT_FALSE(a[3].IsInt64());
  EXPECT_TRUE(a[4].IsDouble());
  EXPECT_TRUE(std::signbit(a[4].GetDouble()));
  EXPECT_TRUE(a[5].IsString());
  EXPECT_FALSE(a[5].IsNumber());
  EXPECT_EQ(a[6].GetInt64(), INT64_MIN);
}

TEST(ParseJsonTest, MinusZeroIsAnIntegerForIntegerFields) {
  auto doc = ParseJson(R"([-0, -0.0, -0e0, 0])", JsonMinusZero::kAsInteger);
  ASSERT_TRUE(doc);
  const JsonValue& a = *doc;
  EXPECT_EQ(*JsonToInt64(a[0], "n"), 0);
  EXPECT_FALSE(JsonToInt64(a[1], "n"));
  EXPECT_FALSE(JsonToInt64(a[2], "n"));
  EXPECT_EQ(*JsonToInt64(a[3], "n"), 0);
  auto generic = ParseWholeJson("-0 ");
  ASSERT_TRUE(generic);
  EXPECT_EQ(*EncodeJson(*generic), "-0");
}

TEST(FindJsonMemberTest, MatchesLikeStructFields) {
  auto doc = ParseJson(R"({"File_Name":"a","file_name":"b","FILE_NAME":"c","filename":"x",)"
                       R"("objects_\u017fn_file":1,"objects_\u017Fn_file":2,"\u212Aey":"kelvin",)"
                       "\"bad\xffname\":0}");
  ASSERT_TRUE(doc);
  auto find = [&](std::string_view name) -> std::string {
    const JsonValue* v = FindJsonMember(*doc, name);
    if (v == nullptr) return "none";
    if (v->IsString()) return v->GetString();
    return std::to_string(v->GetInt64());
  };
  EXPECT_EQ(find("file_name"), "c");  // the last of the exact and folded matches
  EXPECT_EQ(find("FiLe_NaMe"), "c");
  EXPECT_EQ(find("objects_sn_file"), "2");
  EXPECT_EQ(find("OBJECTS_SN_FILE"), "2");
  EXPECT_EQ(find("key"), "kelvin");
  EXPECT_EQ(find("file-name"), "none");
  EXPECT_EQ(find("file_nam"), "none");
  EXPECT_EQ(find("file_names"), "none");
  EXPECT_EQ(find("badname"), "none");
}

TEST(JsonConversionTest, Int64) {
  auto doc = ParseJson(R"([5, -9223372036854775808, 9223372036854775807, 9223372036854775808,)"
                       R"( 1.5, 1e3, 1.0, "5", true, null, {}, []])");
  ASSERT_TRUE(doc);
  const JsonValue& a = *doc;
  EXPECT_EQ(*JsonToInt64(a[0], "n"), 5);
  EXPECT_EQ(*JsonToInt64(a[1], "n"), INT64_MIN);
  EXPECT_EQ(*JsonToInt64(a[2], "n"), INT64_MAX);
  const std::pair<int, std::string> failures[] = {
      {3, "cannot unmarshal number 9223372036854775808 into objects_in_file of type int64"},
      {4, "cannot unmarshal number 1.5 into objects_in_file of type int64"},
      {5, "cannot unmarshal number 1000 into objects_in_file of type int64"},
      {6, "cannot unmarshal number 1 into objects_in_file of type int64"},
      {7, "cannot unmarshal string into objects_in_file of type int64"},
      {8, "cannot unmarshal bool into objects_in_file of type int64"},
      {9, "cannot unmarshal null into objects_in_file of type int64"},
      {10, "cannot unmarshal object into objects_in_file of type int64"},
      {11, "cannot unmarshal array into objects_in_file of type int64"},
  };
  for (const auto& [index, want] : failures) {
    auto n = JsonToInt64(a[static_cast<rapidjson::SizeType>(index)], "objects_in_file");
    ASSERT_FALSE(n) << index;
    EXPECT_EQ(n.error().Text(), want);
  }
  // With the texts kept, a number is quoted as written.
  JsonNumberTexts texts;
  auto written =
      ParseJson(R"({"n":[1e2, 1.0, 99999999999999999999, -0.0, 5]})", JsonMinusZero::kAsInteger, nullptr, &texts);
  ASSERT_TRUE(written);
  const JsonValue& n = (*written)["n"];
  const char* quoted[] = {"1e2", "1.0", "99999999999999999999", "-0.0"};
  for (rapidjson::SizeType i = 0; i < 4; ++i) {
    auto got = JsonToInt64(n[i], "objects_in_file", &texts);
    ASSERT_FALSE(got) << i;
    EXPECT_EQ(got.error().Text(),
              std::string("cannot unmarshal number ") + quoted[i] + " into objects_in_file of type int64");
  }
  EXPECT_EQ(*JsonToInt64(n[4], "n", &texts), 5);
}

TEST(JsonConversionTest, Double) {
  auto doc = ParseJson(R"([1e3, 7, 18446744073709551615, 0.1, "0.1"])");
  ASSERT_TRUE(doc);
  const JsonValue& a = *doc;
  EXPECT_EQ(*JsonToDouble(a[0], "x"), 1000);
  EXPECT_EQ(*JsonToDouble(a[1], "x"), 7);
  EXPECT_EQ(*JsonToDouble(a[2], "x"), 18446744073709551615.0);
  EXPECT_EQ(*JsonToDouble(a[3], "x"), 0.1);
  EXPECT_EQ(JsonToDouble(a[4], "ratio").error().Text(), "cannot unmarshal string into ratio of type float64");
}

}  // namespace
}  // namespace base
