// Rule 11 of scrub.cpp: passwords that a connection takes by position, as a stack trace shows
// its call (PDO->__construct('mysql:host=db', 'app', 'PASSWORD')) and as an Oracle driver's
// address holds them (jdbc:oracle:thin:scott/PASSWORD@db:1521:ORCL).
#include <algorithm>

#include "sentry/scrub_rules.h"
#include "sentry/scrub_text.h"

namespace sentry::scrub {
namespace {

// How far the arguments of one call are read: a trace prints them on one line, cut short.
constexpr size_t kMaxArguments = 1024;

bool IsCallNameChar(char c) { return IsAlnum(c) || c == '_' || c == '>' || c == '-' || c == ':' || c == '.'; }

// The argument of a call that takes a password at this position, for the call whose '(' is at
// text[open]; 0 for any other call.
int PasswordArgument(std::string_view text, size_t open) {
  size_t begin = open;
  while (begin > 0 && open - begin < 64 && (IsCallNameChar(text[begin - 1]) || text[begin - 1] == ' ')) --begin;
  const std::string_view name = text.substr(begin, open - begin);
  for (const PositionalPasswordCall& call : kPositionalPasswordCalls) {
    if (name.ends_with(call.name) &&
        (name.size() == call.name.size() || !IsAlnum(name[name.size() - call.name.size() - 1]))) {
      return call.argument;
    }
  }
  return 0;
}

// The quoted argument number wanted of the call whose '(' is at text[open]: its content.
// Returns where the reading stopped.
size_t AddQuotedArgument(std::string_view text, size_t open, int wanted, Spans& out) {
  int argument = 1;
  const size_t stop = std::min(text.size(), open + kMaxArguments);
  int nested = 0;
  size_t i = open + 1;
  while (i < stop && !IsLineEnd(text[i])) {
    const char c = text[i];
    if (IsQuote(c)) {
      size_t close = i + 1;
      while (close < stop && text[close] != c && !IsLineEnd(text[close])) close += text[close] == '\\' ? 2u : 1u;
      if (close >= stop || text[close] != c) return i;
      if (argument == wanted && nested == 0) {
        if (!SaysNoSecret(text.substr(i + 1, close - i - 1))) Add(out, i + 1, close);
        return close;
      }
      i = close + 1;
      continue;
    }
    if (c == '(' || c == '[') ++nested;
    if (c == ')' || c == ']') {
      if (nested == 0) return i;
      --nested;
    }
    if (c == ',' && nested == 0 && ++argument > wanted) return i;
    ++i;
  }
  return i;
}

}  // namespace

void FindPositionalPasswords(std::string_view text, Spans& out) {
  const size_t first = out.size();
  for (size_t open = text.find('('); open != npos; open = text.find('(', open + 1)) {
    if (int wanted = PasswordArgument(text, open)) open = std::max(open, AddQuotedArgument(text, open, wanted, out));
  }
  constexpr std::string_view kOracleUrl = "jdbc:oracle:";
  for (size_t p = text.find(kOracleUrl); p != npos; p = text.find(kOracleUrl, p + 1)) {
    // jdbc:oracle:thin:USER/PASSWORD@...: the driver's name, a ':', then the user and password.
    size_t driver = p + kOracleUrl.size();
    size_t colon = driver;
    while (colon < text.size() && IsAlnum(text[colon])) ++colon;
    if (colon == driver || colon >= text.size() || text[colon] != ':') continue;
    size_t slash = colon + 1;
    while (slash < text.size() && (IsAlnum(text[slash]) || text[slash] == '_')) ++slash;
    if (slash == colon + 1 || slash >= text.size() || text[slash] != '/') continue;
    size_t at = slash + 1;
    while (at < text.size() && text[at] != '@' && !IsSpace(text[at]) && !IsQuote(text[at])) ++at;
    if (at < text.size() && text[at] == '@') Add(out, slash + 1, at);
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const SecretSpan& a, const SecretSpan& b) { return a.begin < b.begin; });
}

}  // namespace sentry::scrub
