// The rules of struct decoding on top of a parsed tree: which member a field binds to, and
// how a number converts into a field's type.
#include "base/json/json.h"

#include "base/format.h"
#include "base/utf8.h"

namespace base {
namespace {

// The rune of name at i with the case folding of struct field matching, advancing i.
char32_t NextFoldedRune(std::string_view name, size_t& i) {
  const DecodedRune r = DecodeRune(name.substr(i));
  i += r.size;
  if (!r.valid) return 0xFFFD;
  if (r.rune >= 'A' && r.rune <= 'Z') return r.rune + ('a' - 'A');
  if (r.rune == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
  if (r.rune == 0x212A) return 'k';  // KELVIN SIGN
  return r.rune;
}

}  // namespace

bool JsonFieldNameMatches(std::string_view key, std::string_view name) {
  if (key == name) return true;
  size_t i = 0, j = 0;
  while (i < key.size() && j < name.size()) {
    if (NextFoldedRune(key, i) != NextFoldedRune(name, j)) return false;
  }
  return i == key.size() && j == name.size();
}

namespace {

const char* KindName(const JsonValue& v) {
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "bool";
    case rapidjson::kObjectType:
      return "object";
    case rapidjson::kArrayType:
      return "array";
    case rapidjson::kStringType:
      return "string";
    case rapidjson::kNumberType:
      return "number";
  }
  return "value";
}

Error CannotUnmarshal(const JsonValue& v, std::string_view what, std::string_view type) {
  return Errorf("cannot unmarshal %s into %s of type %s", KindName(v), what, type);
}

}  // namespace

const JsonValue* FindJsonMember(const JsonValue& obj, std::string_view name) {
  const JsonValue* found = nullptr;
  for (const auto& member : obj.GetObject()) {
    if (JsonFieldNameMatches({member.name.GetString(), member.name.GetStringLength()}, name)) {
      found = &member.value;
    }
  }
  return found;
}

[[nodiscard]] std::expected<int64_t, Error> JsonToInt64(const JsonValue& number, std::string_view what,
                                                        const JsonNumberTexts* texts) {
  if (!number.IsNumber()) return std::unexpected(CannotUnmarshal(number, what, "int64"));
  if (number.IsInt64()) return number.GetInt64();
  // Quoted as written when the text is known: the tree holds 1e2 as 100 and 1.0 as 1.
  std::string text(texts != nullptr ? texts->Of(number) : std::string_view());
  if (text.empty() && number.IsUint64()) {
    text = std::to_string(number.GetUint64());
  } else if (text.empty()) {
    AppendJsonNumber(text, number.GetDouble());
  }
  return std::unexpected(Errorf("cannot unmarshal number %s into %s of type int64", text, what));
}

[[nodiscard]] std::expected<double, Error> JsonToDouble(const JsonValue& number, std::string_view what) {
  if (!number.IsNumber()) return std::unexpected(CannotUnmarshal(number, what, "float64"));
  return number.GetDouble();
}

const char* JsonKindName(const JsonValue& value) {
  if (value.IsNull()) return "null";
  if (value.IsObject()) return "object";
  if (value.IsArray()) return "array";
  if (value.IsString()) return "string";
  if (value.IsBool()) return "bool";
  return "number";
}

}  // namespace base
