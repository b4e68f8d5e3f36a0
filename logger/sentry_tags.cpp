/*
 * Turns a small JSON file into a flat map of tag names to text. LoadSentryTags reads the file
 * through the given filesystem and parses it as one whole JSON value. It then converts each member
 * that is not a reserved name with TagText, which recurses into arrays and objects. A read or
 * parse failure, or a value that is neither null nor an object, is logged once and yields an empty
 * map. A null value yields an empty map without logging.
 */
#include "logger/sentry_tags.h"

#include <array>
#include <charconv>
#include <string_view>

namespace logger {
namespace {

// Compared exactly and case-sensitively, so "Name" is kept while "name" is dropped.
constexpr std::array<std::string_view, 4> kReservedTags = {"name", "version", "firewall", "strategy"};

// The shortest form that reads back, in exponent form (1e+06, 1.5e-07) when the decimal
// exponent is below -4 or 6 and above, else plain (123456, 0.001).
std::string NumberText(double value) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view scientific(buf, static_cast<size_t>(sci.ptr - buf));
  int exponent = 0;
  std::string_view exp_text = scientific.substr(scientific.find('e') + 1);
  // Scientific output always has an 'e', followed by an exponent such as "+06" or "-05".
  // from_chars takes no leading '+', so it is skipped.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  // 1000000 has exponent 6 and stays "1e+06". 123456 has exponent 5 and becomes fixed "123456".
  // 0.00001 has exponent -5 and stays "1e-05". 0.0001 has exponent -4 and becomes "0.0001".
  if (exponent < -4 || exponent >= 6) return std::string(scientific);
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, static_cast<size_t>(fixed.ptr - buf));
}

}  // namespace

std::string TagText(const base::JsonValue& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsNull()) return "";
  if (value.IsBool()) return value.GetBool() ? "true" : "false";
  // Every number goes through a double, so 42 prints as "42" and an integer too large for a
  // double's precision prints rounded.
  if (value.IsNumber()) return NumberText(value.GetDouble());
  if (value.IsArray()) {
    std::string out = "[";
    for (const auto& element : value.GetArray()) {
      // More than "[" in out means an element is already there, so elements are joined by single
      // spaces: [1, "a"] gives "[1 a]".
      if (out.size() > 1) out += " ";
      out += TagText(element);
    }
    return out + "]";
  }
  // Any value that is not a string, null, bool, number or array is treated as an object. The
  // std::map sorts members by name, so {"b":1,"a":"x"} gives "map[a:x b:1]".
  std::map<std::string, std::string> members;
  for (const auto& member : value.GetObject()) {
    members[std::string(member.name.GetString(), member.name.GetStringLength())] = TagText(member.value);
  }
  std::string out = "map[";
  for (const auto& [name, text] : members) {
    if (out.size() > 4) out += " ";
    out += name + ":" + text;
  }
  return out + "]";
}

std::map<std::string, std::string> LoadSentryTags(const std::string& path, base::FileSystem& fs, Logger& log) {
  std::map<std::string, std::string> tags;
  auto content = fs.ReadFile(path);
  if (!content) {
    log.Error("Failed to read sentry tags file", {{"path", path}, {"error", content.error().Text()}});
    return tags;
  }
  auto doc = base::ParseWholeJson(*content);
  if (doc && doc->IsNull()) return tags;
  // A non-object is turned into an error so it shares the parse-failure log line below.
  if (doc && !doc->IsObject()) doc = std::unexpected(base::Error::New("the JSON value is not an object"));
  if (!doc) {
    log.Error("Failed to parse sentry tags JSON", {{"path", path}, {"error", doc.error().Text()}});
    return tags;
  }
  for (const auto& member : doc->GetObject()) {
    std::string name(member.name.GetString(), member.name.GetStringLength());
    bool reserved = false;
    for (std::string_view r : kReservedTags) reserved = reserved || r == name;
    // A later member with the same name overwrites the earlier one's text.
    if (!reserved) tags[name] = TagText(member.value);
  }
  return tags;
}

}  // namespace logger
