// What a value says of itself, though the rules found it where a secret stands: that it is
// none (password: null), that it names where the secret is read from (token =
// os.environ["TOKEN"]), or that it is a word of prose (passwd: all tokens updated).
#include <algorithm>

#include "sentry/scrub_rules.h"
#include "sentry/scrub_text.h"

namespace sentry::scrub {
namespace {

bool IsIdentifierChar(char c) { return IsAlnum(c) || c == '_'; }

bool EqualsLowerWord(std::string_view text, std::string_view lowerWord) {
  return text.size() == lowerWord.size() &&
         std::equal(text.begin(), text.end(), lowerWord.begin(), [](char a, char b) { return Lower(a) == b; });
}

std::string_view TrimPunctuation(std::string_view word) {
  while (!word.empty() && std::string_view("([{<").find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  while (!word.empty() && std::string_view(")]}>;,.!?:").find(word.back()) != std::string_view::npos) {
    word.remove_suffix(1);
  }
  return word;
}

bool IsLowerWord(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), IsLowerLetter);
}

// $DB_PASSWORD, ${DB_PASSWORD}, $(cat /run/secrets/db), $_ENV['X'], {{ .Values.password }},
// %DB_PASSWORD%: a reference to a value kept elsewhere.
bool IsReference(std::string_view value) {
  if (value.starts_with("${") || value.starts_with("$(") || value.starts_with("$_") || value.starts_with("{{")) {
    return true;
  }
  if (value.starts_with('$')) {
    size_t end = 1;
    while (end < value.size() && (IsUpper(value[end]) || IsDigit(value[end]) || value[end] == '_')) ++end;
    return end > 1 && !IsDigit(value[1]) && (end == value.size() || !IsLowerLetter(value[end]));
  }
  if (value.size() > 2 && value.front() == '%') {
    size_t close = value.find('%', 1);
    return close != std::string_view::npos && close > 1 &&
           std::all_of(value.begin() + 1, value.begin() + static_cast<std::ptrdiff_t>(close), IsIdentifierChar);
  }
  return false;
}

// The names a program reads its settings through: process.env.TOKEN, self.password.
constexpr std::string_view kCodeRoots[] = {
    "self", "this", "process", "os",  "args",    "opts", "options", "config",  "settings",
    "cfg",  "conf", "params",  "env", "secrets", "vars", "inputs",  "environ", "request",
};

}  // namespace

bool SaysNoSecret(std::string_view value) {
  if (!std::any_of(value.begin(), value.end(), IsAlnum)) return true;
  const std::string_view word = TrimPunctuation(value);
  // A mask: xxxxxxxx, <redacted>.
  if (word.size() >= 3 && std::all_of(word.begin(), word.end(), [](char c) { return c == 'x' || c == 'X'; })) {
    return true;
  }
  if (std::any_of(std::begin(kNoSecretWords), std::end(kNoSecretWords),
                  [word](std::string_view no) { return EqualsLowerWord(word, no); })) {
    return true;
  }
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);  // -p"$MYSQL_PWD"
  }
  return IsReference(value);
}

// getpass.getpass(), os.environ["TOKEN"], ENV.fetch('X'), process.env.TOKEN, self.password,
// db_password: a call, a lookup or a variable, in source code that a trace quotes.
// (A word like FoldedKey1 or S3cret_Key9 is a value, not a variable.)
bool IsCode(std::string_view value) {
  while (!value.empty() && (value.back() == ';' || value.back() == ',')) value.remove_suffix(1);
  size_t end = 0;
  size_t parts = 1;
  bool delimited = false, digits = false;
  while (end < value.size() && (IsIdentifierChar(value[end]) || value[end] == '.')) {
    if (value[end] == '.') ++parts;
    delimited = delimited || value[end] == '_' || value[end] == '.';
    digits = digits || IsDigit(value[end]);
    ++end;
  }
  if (end == 0 || IsDigit(value[0])) return false;
  if (end < value.size()) return value[end] == '(' || value[end] == '[';
  const std::string_view path = value.substr(0, end);
  const std::string_view root = path.substr(0, path.find('.'));
  if (parts > 1 && std::find(std::begin(kCodeRoots), std::end(kCodeRoots), root) != std::end(kCodeRoots)) return true;
  return delimited && !digits && IsSecretName(path);
}

bool IsProse(std::string_view text, size_t valueBegin, size_t valueEnd) {
  if (!IsLowerWord(TrimPunctuation(text.substr(valueBegin, valueEnd - valueBegin)))) return false;
  size_t next = SkipBlanks(text, valueEnd);
  if (next == valueEnd || next >= text.size() || !IsLowerLetter(text[next])) return false;
  size_t wordEnd = next;
  while (wordEnd < text.size() && IsLowerLetter(text[wordEnd])) ++wordEnd;
  return wordEnd == text.size() || !IsAlnum(text[wordEnd]);
}

}  // namespace sentry::scrub
