// JSON as the programs write and read it.
//
// Writing follows one set of rules everywhere: object members in ascending byte order of
// their names, "<" ">" "&" U+2028 U+2029 written as \u003c \u003e \u0026 \u2028 \u2029,
// bytes that are not UTF-8 written as U+FFFD, and numbers through a 64-bit float in the
// shortest form that reads back (plain decimal from 1e-6 up to below 1e21, else exponent
// form such as 1e+21 or 1e-7).
//
// Reading decodes one value from the start of the text and ignores what follows; numbers
// are kept as their text, so that callers decide how to convert them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "base/error.h"

namespace base {

// Streams JSON tokens into a string. Callers write object members in the order they want
// them (the writer does not sort); commas, colons and indentation are added here.
class JsonWriter {
 public:
  // indent 0 writes the compact form; otherwise each member and element goes on its own
  // line, indent spaces per level, with one space after each colon.
  explicit JsonWriter(std::string& out, int indent = 0);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view text);
  void Int(int64_t value);
  void Uint(uint64_t value);
  // Fails for NaN and infinities, which JSON cannot hold.
  [[nodiscard]] Error Double(double value);
  void Bool(bool value);
  void Null();

 private:
  void BeforeValue();
  void NewLine();
  std::string& out_;
  int indent_;
  struct Level {
    bool object;
    bool empty;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends text as a quoted JSON string by the writing rules above.
void AppendJsonString(std::string& out, std::string_view text);
// Appends the shortest form of a float by the writing rules above (finite values only).
void AppendJsonNumber(std::string& out, double value);

// A parsed document whose numbers are held as their text.
using JsonDocument = rapidjson::Document;
using JsonValue = rapidjson::Value;

// Parses the first JSON value of text; the rest is ignored. Text that holds only white space
// fails with ErrEOF; text that ends inside the value fails with ErrUnexpectedEOF.
std::expected<JsonDocument, Error> ParseJson(std::string_view text);

// Writes a parsed value again by the writing rules: members sorted by name (of duplicate
// names the last one wins), every number through a 64-bit float. A number outside the
// float range fails. indent as for JsonWriter.
std::expected<std::string, Error> EncodeJson(const JsonValue& value, int indent = 0);

// The member that a field named name binds to, with the matching rules of struct decoding:
// names match without regard to case; of several matches the last one wins. nullptr when
// there is none. obj must be an object.
const JsonValue* FindJsonMember(const JsonValue& obj, std::string_view name);

// Conversions of a number member held as text, failing with a message that names what.
std::expected<int64_t, Error> JsonToInt64(const JsonValue& number, std::string_view what);
std::expected<double, Error> JsonToDouble(const JsonValue& number, std::string_view what);

}  // namespace base
