// Rule 3 of scrub.cpp: passwords given to a command as options, in a command line that a
// report or an output shows, plain (mysql -pX) or as the report quotes it (["mysql" "-pX"]).
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "sentry/scrub_rules.h"
#include "sentry/scrub_text.h"

namespace sentry::scrub {
namespace {

// One white-space-delimited field of a command line; a quoted one's content is between its
// quotes.
struct Field {
  size_t begin = 0, end = 0;  // the content
  size_t next = 0;            // where the next field may start
};

// The field that starts at or after from on the line that ends at lineEnd, or none.
std::optional<Field> NextField(std::string_view text, size_t from, size_t lineEnd) {
  size_t p = SkipBlanks(text, from);
  if (p < lineEnd && text[p] == '[' && p + 1 < lineEnd && IsQuote(text[p + 1])) ++p;  // Command ["mysql" ...
  if (p >= lineEnd) return std::nullopt;
  Field field;
  if (IsQuote(text[p])) {
    const char quote = text[p];
    size_t i = p + 1;
    while (i < lineEnd && text[i] != quote) i += text[i] == '\\' && i + 1 < lineEnd ? 2u : 1u;
    field.begin = p + 1;
    field.end = std::min(i, lineEnd);
    i = field.end;
    while (i < lineEnd && !IsBlank(text[i])) ++i;
    field.next = i;
    return field;
  }
  size_t i = p;
  while (i < lineEnd && !IsBlank(text[i])) ++i;
  field.begin = p;
  field.end = i;
  field.next = i;
  return field;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsProgramOf(const ShortPasswordOption& option, std::string_view program) {
  return std::find(std::begin(option.programs), std::end(option.programs), program) != std::end(option.programs);
}

bool IsKnownProgram(std::string_view name) {
  // Most fields of a text are no program's name: a quick look at the first byte first.
  static const std::array<bool, 256> kFirstBytes = [] {
    std::array<bool, 256> first{};
    for (const ShortPasswordOption& option : kShortPasswordOptions) {
      for (std::string_view program : option.programs) {
        if (!program.empty()) first[static_cast<unsigned char>(program[0])] = true;
      }
    }
    return first;
  }();
  if (name.empty() || name.size() > 16 || !kFirstBytes[static_cast<unsigned char>(name[0])]) return false;
  return std::any_of(std::begin(kShortPasswordOptions), std::end(kShortPasswordOptions),
                     [name](const ShortPasswordOption& option) { return IsProgramOf(option, name); });
}

// docker login: a word after the program that its short option waits for.
bool IsSubcommandOf(std::string_view program, std::string_view word) {
  return !program.empty() && !word.empty() &&
         std::any_of(std::begin(kShortPasswordOptions), std::end(kShortPasswordOptions),
                     [&](const ShortPasswordOption& option) {
                       return option.subcommand == word && IsProgramOf(option, program);
                     });
}

enum class Pending { kNothing, kSecret, kUserPassword };

// The password of USER:PASSWORD in [begin, end).
void AddAfterColon(std::string_view text, size_t begin, size_t end, Spans& out) {
  size_t colon = text.substr(begin, end - begin).find(':');
  if (colon != npos) Add(out, begin + colon + 1, end);
}

void AddValue(std::string_view text, Pending kind, size_t begin, size_t end, Spans& out) {
  if (kind == Pending::kUserPassword)
    AddAfterColon(text, begin, end, out);
  else
    Add(out, begin, end);
}

// The fields of one line, in order; the program named last decides what its short options are.
void FindInLine(std::string_view text, size_t lineBegin, size_t lineEnd, Spans& out) {
  std::string_view program;
  bool sawSubcommand = false;
  Pending pending = Pending::kNothing;
  for (auto field = NextField(text, lineBegin, lineEnd); field; field = NextField(text, field->next, lineEnd)) {
    const std::string_view content = text.substr(field->begin, field->end - field->begin);
    if (pending != Pending::kNothing) {
      Pending kind = std::exchange(pending, Pending::kNothing);
      if (!content.empty() && content[0] != '-') {
        AddValue(text, kind, field->begin, field->end, out);
        continue;
      }
    }
    if (IsKnownProgram(BaseName(content))) {
      program = BaseName(content);
      sawSubcommand = false;
      continue;
    }
    sawSubcommand = sawSubcommand || IsSubcommandOf(program, content);
    if (content.starts_with("--")) {
      size_t equals = content.find('=');
      std::string_view name = content.substr(0, equals);
      bool userPassword = std::find(std::begin(kUserPasswordOptions), std::end(kUserPasswordOptions), name) !=
                          std::end(kUserPasswordOptions);
      if (equals != npos) {
        // --password=X is a named value (rule 2); --user=USER:X is not.
        if (userPassword) AddAfterColon(text, field->begin + equals + 1, field->end, out);
      } else if (userPassword) {
        pending = Pending::kUserPassword;
      } else if (IsSecretName(name)) {
        pending = Pending::kSecret;
      }
      continue;
    }
    if (program.empty() || !content.starts_with('-')) continue;
    for (const ShortPasswordOption& option : kShortPasswordOptions) {
      if (!IsProgramOf(option, program) || !content.starts_with(option.option)) continue;
      if (!option.subcommand.empty() && !sawSubcommand) continue;
      Pending kind = option.userColonPassword ? Pending::kUserPassword : Pending::kSecret;
      size_t rest = field->begin + option.option.size();
      if (rest < field->end)
        AddValue(text, kind, rest, field->end, out);
      else if (!option.attachedOnly)
        pending = kind;
      break;
    }
  }
}

}  // namespace

void FindOptionValues(std::string_view text, Spans& out) {
  for (size_t begin = 0; begin < text.size();) {
    size_t end = LineEnd(text, begin);
    FindInLine(text, begin, end, out);
    begin = end + 1;
  }
}

}  // namespace sentry::scrub
