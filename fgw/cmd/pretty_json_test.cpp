#include "fgw/cmd/pretty_json.h"

#include <gtest/gtest.h>

#include <optional>

namespace spoolpeek {
namespace {

// What prettyJSON appends to text already in the buffer, or nullopt when it fails and leaves
// the buffer as it was.
std::optional<std::string> Pretty(std::string_view payload) {
  const std::string before = "#1 offset=21 length=6\n";
  std::string out = before;
  auto indented = prettyJSON(payload, out);
  EXPECT_TRUE(indented.has_value()) << indented.error().Text();
  const bool ok = indented.value_or(false);
  EXPECT_EQ(out.substr(0, before.size()), before);
  if (!ok) {
    EXPECT_EQ(out, before);
    return std::nullopt;
  }
  return out.substr(before.size());
}

TEST(PrettyJSONTest, IndentsObjectsAndArrays) {
  struct Case {
    std::string payload;
    std::string want;
  } cases[] = {
      {" {\"b\":1,\"a\":[]}", "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {"[1,{\"x\":{}},[]]", "[\n  1,\n  {\n    \"x\": {}\n  },\n  []\n]"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"{\"a\":1}  \r\n\t", "{\n  \"a\": 1\n}"},  // white space after the value is allowed
      {"\xEF\xBB\xBF{\"a\":1}", "{\n  \"a\": 1\n}"},
      {"\n\xEF\xBB\xBF \t\xEF\xBB\xBF\r[true]", "[\n  true\n]"},  // marks and spaces mixed
      {"{\"k\":1,\"k\":2}", "{\n  \"k\": 2\n}"},
      {"[1.50,1e21,1e-7,0.000001,12345678901234567890,-0]",
       "[\n  1.5,\n  1e+21,\n  1e-7,\n  0.000001,\n  12345678901234567000,\n  -0\n]"},
      // Full-precision doubles, as scores and rates are: the shortest digits that read back.
      {"[0.30000000000000004,0.3333333333333333,123456.78901234567,0.123456789012345678901,5e-324,"
       "1.7976931348623157e308,-2.2250738585072014e-308,0.0000012345678901234567,98765432109876543210.5]",
       "[\n  0.30000000000000004,\n  0.3333333333333333,\n  123456.78901234567,\n  0.12345678901234568,\n  5e-324,\n"
       "  1.7976931348623157e+308,\n  -2.2250738585072014e-308,\n  0.0000012345678901234567,\n  "
       "98765432109876540000\n]"},
      {"[\"<a&b>\",\"\\u2028\",\"\\u0001\",\"tab\\there\"]",
       "[\n  \"\\u003ca\\u0026b\\u003e\",\n  \"\\u2028\",\n  \"\\u0001\",\n  \"tab\\there\"\n]"},
      {"[\"\xFF\"]", "[\n  \"\xEF\xBF\xBD\"\n]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    std::optional<std::string> got = Pretty(c.payload);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(PrettyJSONTest, LeavesEverythingElse) {
  const std::string cases[] = {
      "",
      " \n\t\r",
      "\xEF\xBB\xBF",
      "\"a string\"",
      "42",
      "null",
      "{oops",
      "{\"a\":1}{\"b\":2}",  // two values
      "{\"a\":1} x",
      "[1,]",
      "\xEF\xBB{\"a\":1}",  // half a byte-order mark is not stripped
      "\v{\"a\":1}",        // nor is any other white space
      "[1e400]",
  };
  for (const std::string& payload : cases) {
    SCOPED_TRACE(payload);
    EXPECT_FALSE(Pretty(payload).has_value());
  }
}

// A listing keeps one scratch for all its records, and the encoder remembers the order of the
// last object's names at each depth: records whose names repeat, change order, go missing or
// come twice must each come out as they do alone, and a payload that is no JSON in between
// must leave nothing behind.
TEST(PrettyJSONTest, OneScratchForManyPayloadsGivesWhatEachGivesAlone) {
  const std::string payloads[] = {
      "{\"b\":1,\"a\":{\"y\":1,\"x\":2}}",
      "{\"b\":2,\"a\":{\"y\":3,\"x\":4}}",  // the same names in the same order
      "{\"a\":{\"x\":5,\"y\":6},\"b\":3}",  // in another order
      "{\"b\":1,\"a\":{\"x\":2}}",          // one fewer inside
      "{\"b\":1,\"b\":9,\"a\":[]}",         // a name twice
      "{oops",
      "[{\"b\":1,\"a\":2},{\"b\":3,\"a\":4}]",
      "{\"b\":1,\"a\":{\"y\":1,\"x\":2}}",
  };
  PayloadScratch scratch;
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    std::string alone, shared;
    const bool ok_alone = prettyJSON(payload, alone).value_or(false);
    EXPECT_EQ(prettyJSON(payload, shared, scratch).value_or(!ok_alone), ok_alone);
    EXPECT_EQ(shared, alone);
  }
}

}  // namespace
}  // namespace spoolpeek
