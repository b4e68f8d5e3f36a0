// Rule 3 of scrub.cpp: passwords given to a command as options, in a command line that a
// report or an output shows, plain (mysql -pX) or as the report quotes it (["mysql" "-pX"]).
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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
  // A quote, or one escaped as a quoted command's text holds it (sh -c "curl -u \"a:b\"").
  const size_t quoteSize = IsQuote(text[p]) ? 1 : text[p] == '\\' && p + 1 < lineEnd && IsQuote(text[p + 1]) ? 2 : 0;
  if (quoteSize > 0) {
    const std::string_view quote = text.substr(p, quoteSize);
    size_t i = p + quoteSize;
    while (i < lineEnd && !text.substr(i, lineEnd - i).starts_with(quote)) {
      i += quoteSize == 1 && text[i] == '\\' && i + 1 < lineEnd ? 2u : 1u;
    }
    field.begin = p + quoteSize;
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

// A set of words looked up once for each field of a text, which is most often no word of it:
// the first byte and the length tell most, a binary search the rest.
class WordSet {
 public:
  explicit WordSet(std::vector<std::string_view> words) : words_(std::move(words)) {
    std::sort(words_.begin(), words_.end());
    for (std::string_view word : words_) lengths_[static_cast<unsigned char>(word[0])] |= 1u << word.size();
  }

  bool Contains(std::string_view word) const {
    return !word.empty() && word.size() < 32 && (lengths_[static_cast<unsigned char>(word[0])] & (1u << word.size())) &&
           std::binary_search(words_.begin(), words_.end(), word);
  }

 private:
  std::vector<std::string_view> words_;
  std::array<uint32_t, 256> lengths_{};
};

bool IsKnownProgram(std::string_view name) {
  static const WordSet kPrograms = [] {
    std::vector<std::string_view> programs;
    for (const ShortPasswordOption& option : kShortPasswordOptions) {
      for (std::string_view program : option.programs) {
        if (!program.empty()) programs.push_back(program);
      }
    }
    return WordSet(std::move(programs));
  }();
  return kPrograms.Contains(name);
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

bool IsUserSlashPasswordProgram(std::string_view name) {
  static const WordSet kPrograms(
      std::vector<std::string_view>(std::begin(kUserSlashPasswordPrograms), std::end(kUserSlashPasswordPrograms)));
  return kPrograms.Contains(name);
}

// USER/PASSWORD@DATABASE, or USER/PASSWORD, at the start of [begin, end): the password.
void AddSlashPassword(std::string_view text, size_t begin, size_t end, Spans& out) {
  constexpr size_t kMaxUser = 128;
  size_t slash = begin;
  while (slash < end && slash - begin < kMaxUser &&
         (IsAlnum(text[slash]) || text[slash] == '_' || text[slash] == '$' || text[slash] == '#')) {
    ++slash;
  }
  if (slash == begin || slash >= end || text[slash] != '/' || IsDigit(text[begin])) return;
  size_t stop = slash + 1;
  while (stop < end && text[stop] != '@' && text[stop] != '/' && !IsBlank(text[stop])) ++stop;
  if (stop < end && text[stop] == '/') return;  // a path: dir/sub/file
  Add(out, slash + 1, stop);
}

// A value that needs no hiding: a reference ($MYSQL_PWD), a word of a sentence ("Using
// --password via the CLI is insecure").
bool IsNoValue(std::string_view text, size_t begin, size_t end) {
  return SaysNoSecret(text.substr(begin, end - begin)) || IsProse(text, begin, end);
}

// A short password option of the program named last (mysql -pX, sshpass -p X): the value
// added, or the option left pending for the next field. Whether the field was one.
bool TakeShortOption(std::string_view text, const Field& field, std::string_view program, bool sawSubcommand,
                     Pending& pending, Spans& out) {
  const std::string_view content = text.substr(field.begin, field.end - field.begin);
  for (const ShortPasswordOption& option : kShortPasswordOptions) {
    if (program.empty() || !IsProgramOf(option, program) || !content.starts_with(option.option)) continue;
    if (!option.subcommand.empty() && !sawSubcommand) continue;
    Pending kind = option.userColonPassword ? Pending::kUserPassword : Pending::kSecret;
    size_t rest = field.begin + option.option.size();
    if (rest < field.end) {
      if (!SaysNoSecret(text.substr(rest, field.end - rest))) AddValue(text, kind, rest, field.end, out);
    } else if (!option.attachedOnly) {
      pending = kind;
    }
    return true;
  }
  return false;
}

bool IsSingleDashLongOption(std::string_view content) {
  return content.size() > 4 && content[0] == '-' &&
         std::all_of(content.begin() + 1, content.end(), [](char c) { return IsLowerLetter(c) || c == '-'; });
}

// How deep a shell command's text is read inside the quoted arguments that hold one: sh -c
// "...", ssh host '...', su -c "sh -c '...'". Each level reads its bytes once more.
constexpr int kMaxCommandDepth = 3;

// The fields of [lineBegin, lineEnd), in order; the program named last decides what its short
// options are. A quoted field that holds blanks is read as a command of its own, too.
void FindInCommand(std::string_view text, size_t lineBegin, size_t lineEnd, int depth, Spans& out) {
  std::string_view program;
  bool sawSubcommand = false;
  bool userSlashPassword = false;
  bool netrc = false;  // machine HOST login USER password PASSWORD
  Pending pending = Pending::kNothing;
  const size_t firstField = SkipBlanks(text, lineBegin);
  for (auto field = NextField(text, lineBegin, lineEnd); field; field = NextField(text, field->next, lineEnd)) {
    const std::string_view content = text.substr(field->begin, field->end - field->begin);
    if (field->begin == firstField) netrc = content == "machine" || content == "default";
    if (pending != Pending::kNothing) {
      Pending kind = std::exchange(pending, Pending::kNothing);
      if (!content.empty() && content[0] != '-') {
        if (!IsNoValue(text, field->begin, field->end)) AddValue(text, kind, field->begin, field->end, out);
        continue;
      }
    }
    const bool quoted = field->begin > lineBegin && IsQuote(text[field->begin - 1]) && field->end < lineEnd;
    if (quoted && depth < kMaxCommandDepth && (content.find(' ') != npos || content.find('\t') != npos)) {
      FindInCommand(text, field->begin, field->end, depth + 1, out);
      continue;
    }
    if (netrc && content == "password") {
      pending = Pending::kSecret;
      continue;
    }
    const std::string_view name = BaseName(content);
    if (IsKnownProgram(name)) {
      program = name;
      sawSubcommand = false;
      continue;
    }
    if (IsUserSlashPasswordProgram(name)) {
      userSlashPassword = true;
      continue;
    }
    if (userSlashPassword && !content.starts_with('-')) AddSlashPassword(text, field->begin, field->end, out);
    sawSubcommand = sawSubcommand || IsSubcommandOf(program, content);
    if (content.starts_with("--")) {
      size_t equals = content.find('=');
      std::string_view optionName = content.substr(0, equals);
      bool userPassword = std::find(std::begin(kUserPasswordOptions), std::end(kUserPasswordOptions), optionName) !=
                          std::end(kUserPasswordOptions);
      if (equals != npos) {
        // --password=X is a named value (rule 2); --user=USER:X is not.
        if (userPassword) AddAfterColon(text, field->begin + equals + 1, field->end, out);
      } else if (userPassword) {
        pending = Pending::kUserPassword;
      } else if (IsSecretName(optionName)) {
        pending = Pending::kSecret;
      }
      continue;
    }
    if (!content.starts_with('-')) continue;
    if (TakeShortOption(text, *field, program, sawSubcommand, pending, out)) continue;
    // The single-dash long options of the flag parsers that allow them (-password X).
    if (IsSingleDashLongOption(content) && IsSecretName(content)) pending = Pending::kSecret;
  }
}

}  // namespace

void FindOptionValues(std::string_view text, Spans& out) {
  for (size_t begin = 0; begin < text.size();) {
    size_t end = LineEnd(text, begin);
    FindInCommand(text, begin, end, 0, out);
    begin = end + 1;
  }
}

}  // namespace sentry::scrub
