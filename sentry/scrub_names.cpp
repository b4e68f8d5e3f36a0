// Rule 2 of scrub.cpp: values written after a name that holds a keyword.
#include <optional>
#include <string>

#include "sentry/scrub_rules.h"
#include "sentry/scrub_text.h"

namespace sentry {

using namespace scrub;

namespace {

bool IsNameChar(char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.'; }
bool IsNameDelimiter(char c) { return c == '_' || c == '-' || c == '.'; }

// A name is looked at through its last bytes only: no real name is longer.
constexpr size_t kMaxName = 128;

struct NormalizedName {
  char bytes[kMaxName];
  size_t size = 0;
  std::string_view view() const { return {bytes, size}; }
};

// The name's last kMaxName bytes lower case, its delimiters and trailing digits left out
// (DB_PASSWORD2 reads "dbpassword").
NormalizedName Normalized(std::string_view name) {
  if (name.size() > kMaxName) name = name.substr(name.size() - kMaxName);
  while (!name.empty() && IsDigit(name.back())) name.remove_suffix(1);
  NormalizedName out;
  for (char c : name) {
    if (!IsNameDelimiter(c)) out.bytes[out.size++] = Lower(c);
  }
  return out;
}

bool EqualsLower(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Lower(text[i]) != lowerWord[i]) return false;
  }
  return true;
}

// The last part of a name, after its last delimiter, trailing digits left out.
std::string_view LastPart(std::string_view name) {
  while (!name.empty() && IsDigit(name.back())) name.remove_suffix(1);
  while (!name.empty() && IsNameDelimiter(name.back())) name.remove_suffix(1);
  size_t delimiter = name.find_last_of("_-.");
  return delimiter == std::string_view::npos ? name : name.substr(delimiter + 1);
}

}  // namespace

bool IsSecretName(std::string_view name) {
  const NormalizedName normalized = Normalized(name);
  for (std::string_view ending : kSecretNameEndings) {
    if (normalized.view().ends_with(ending)) return true;
  }
  for (std::string_view part : kSecretNameParts) {
    if (EqualsLower(LastPart(name), part)) return true;
  }
  return false;
}

namespace scrub {
namespace {

// A quote as keys and values are written in: ", ', or either escaped with a backslash.
std::string_view QuoteAt(std::string_view text, size_t at) {
  if (at >= text.size()) return {};
  if (IsQuote(text[at])) return text.substr(at, 1);
  if (text[at] == '\\' && at + 1 < text.size() && IsQuote(text[at + 1])) return text.substr(at, 2);
  return {};
}

// The quote that ends right before end, or empty.
std::string_view QuoteBefore(std::string_view text, size_t end) {
  if (end == 0 || !IsQuote(text[end - 1])) return {};
  if (end >= 2 && text[end - 2] == '\\') return text.substr(end - 2, 2);
  return text.substr(end - 1, 1);
}

// Where a value in quote ends: at its closing quote (a backslash escapes the next byte inside an
// unescaped quote), or npos at the end of the line.
size_t QuotedValueEnd(std::string_view text, size_t begin, std::string_view quote) {
  for (size_t i = begin; i < text.size() && !IsLineEnd(text[i]); ++i) {
    if (text.substr(i).starts_with(quote)) return i;
    if (quote.size() == 1 && text[i] == '\\' && i + 1 < text.size() && !IsLineEnd(text[i + 1])) ++i;
  }
  return npos;
}

// A name found before a separator, with how it is written.
struct Name {
  size_t begin = 0, end = 0;
  std::string_view keyQuote;    // the quotes around it, if any ("key": ...)
  std::string_view fieldQuote;  // the quote that opens the field holding an unquoted name
  bool firstOnLine = false;     // only blanks stand before it on its line
};

// The name that ends, after blanks, a closing bracket and a quote, right before at.
std::optional<Name> NameBefore(std::string_view text, size_t at) {
  size_t end = at;
  for (size_t blanks = 0; end > 0 && IsBlank(text[end - 1]) && blanks < kMaxName; ++blanks) --end;
  bool bracket = end > 0 && text[end - 1] == ']';  // $cfg['password'] = ...
  if (bracket) --end;
  std::string_view quote = QuoteBefore(text, end);
  if (bracket && quote.empty()) return std::nullopt;
  end -= quote.size();
  size_t begin = end;
  while (begin > 0 && end - begin < kMaxName && IsNameChar(text[begin - 1])) --begin;
  if (begin == end) return std::nullopt;
  Name name{begin, end, {}, {}, false};
  std::string_view before = QuoteBefore(text, begin);
  if (!quote.empty()) {
    if (before != quote) return std::nullopt;
    name.keyQuote = quote;
  } else if (!before.empty()) {
    size_t opens = begin - before.size();
    if (opens == 0 || IsSpace(text[opens - 1]) || text[opens - 1] == '[' || text[opens - 1] == '(') {
      name.fieldQuote = before;
    }
  }
  size_t lead = begin - before.size();
  while (lead > 0 && IsBlank(text[lead - 1])) --lead;
  name.firstOnLine = lead == 0 || IsLineEnd(text[lead - 1]);
  return name;
}

enum class Extent {
  kWord,  // to the next white space
  kLine,  // to the end of the line: a header's value (Cookie: a=1; b=2)
};

// The end of an unquoted value that starts at begin.
size_t BareValueEnd(std::string_view text, size_t begin, Extent extent, const Name& name) {
  const bool quotedKey = !name.keyQuote.empty();
  const std::string_view fieldQuote = name.fieldQuote;
  size_t end = begin;
  for (; end < text.size(); ++end) {
    char c = text[end];
    if (extent == Extent::kWord ? IsSpace(c) : IsLineEnd(c)) break;
    if (quotedKey && (c == ',' || c == '}')) break;
    if (fieldQuote.empty()) continue;
    if (text.substr(end).starts_with(fieldQuote)) break;
    if (fieldQuote.size() == 1 && c == '\\' && end + 1 < text.size() && !IsLineEnd(text[end + 1])) ++end;
  }
  return end;
}

bool HasLetterOrDigit(std::string_view value) {
  for (char c : value) {
    if (IsAlnum(c)) return true;
  }
  return false;
}

bool IsYesOrNo(std::string_view value) {
  for (std::string_view word : {"yes", "no", "true", "false"}) {
    if (EqualsLower(value, word)) return true;
  }
  return false;
}

bool IsLowerWord(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (!IsLowerLetter(c)) return false;
  }
  return true;
}

// A log line's "auth: login failed for bob": the key follows something else on its line, and
// words of prose follow it. Not so for the password family: a log line that names one is
// taken at its word.
bool IsProse(std::string_view text, const Name& name, std::string_view normalized, char separator, size_t valueBegin,
             size_t valueEnd) {
  if (separator != ':' || name.firstOnLine || !name.keyQuote.empty()) return false;
  if (normalized != "auth" && normalized != "secret" && normalized != "token") return false;
  if (!IsLowerWord(text.substr(valueBegin, valueEnd - valueBegin))) return false;
  size_t next = SkipBlanks(text, valueEnd);
  return next > valueEnd && next < text.size() && IsLowerLetter(text[next]);
}

// What a value says of itself, though its name holds a keyword, that it is no secret: no letter
// or digit (token: '}'), a yes or no (using password: YES), a directory (PWD=/srv/app).
bool IsNoSecret(std::string_view value, std::string_view normalized) {
  std::string_view word = value;
  while (!word.empty() && std::string_view(")]};,.").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  if (!HasLetterOrDigit(value) || IsYesOrNo(word)) return true;
  return normalized.ends_with("pwd") && (value.starts_with('/') || value.starts_with('~'));
}

// The value of the name before the separator at text[at], added to out. Returns where the
// scan goes on: after the value, or npos when there is none.
size_t TakeNamedValue(std::string_view text, size_t at, Spans& out) {
  const char separator = text[at];
  size_t p = at + 1;
  if (separator == '=' && p < text.size() && text[p] == '>')
    ++p;  // 'password' => '...'
  else if (p < text.size() && (text[p] == separator || (separator == ':' && text[p] == '=')))
    return npos;
  std::optional<Name> name = NameBefore(text, at);
  if (!name) return npos;
  const std::string_view nameText = text.substr(name->begin, name->end - name->begin);
  if (!IsSecretName(nameText)) return npos;
  const NormalizedName normalizedName = Normalized(nameText);
  const std::string_view normalized = normalizedName.view();
  // "PASS: t0001.sh" of a test run; openssl's pass:WORD, pass: x and DB_PASS= stay secrets.
  if (nameText == "PASS" && separator == ':' && name->keyQuote.empty() && (p >= text.size() || IsBlank(text[p]))) {
    return npos;
  }
  const Extent extent = separator == ':' && (normalized.ends_with("authorization") || normalized.ends_with("cookie"))
                            ? Extent::kLine
                            : Extent::kWord;
  p = SkipBlanks(text, p);

  size_t valueBegin = p, valueEnd, resume;
  if (std::string_view quote = QuoteAt(text, p); !quote.empty()) {
    valueBegin = p + quote.size();
    size_t close = QuotedValueEnd(text, valueBegin, quote);
    valueEnd = close == npos ? LineEnd(text, valueBegin) : close;
    resume = close == npos ? valueEnd : close + quote.size();
  } else {
    valueEnd = BareValueEnd(text, p, extent, *name);
    resume = valueEnd;
  }
  const std::string_view value = text.substr(valueBegin, valueEnd - valueBegin);
  if (IsNoSecret(value, normalized) || IsProse(text, *name, normalized, separator, valueBegin, valueEnd)) return npos;
  Add(out, valueBegin, valueEnd);
  return resume;
}

// <password>VALUE</password>: the text after the '>' at text[at], to the next tag.
size_t TakeElementValue(std::string_view text, size_t at, Spans& out) {
  size_t begin = at;
  while (begin > 0 && at - begin < kMaxName && IsNameChar(text[begin - 1])) --begin;
  if (begin == at || begin == 0 || text[begin - 1] != '<' || !IsSecretName(text.substr(begin, at - begin))) return npos;
  size_t end = at + 1;
  while (end < text.size() && text[end] != '<' && !IsLineEnd(text[end])) ++end;
  if (!HasLetterOrDigit(text.substr(at + 1, end - at - 1))) return npos;
  Add(out, at + 1, end);
  return end;
}

// A quoted value after a bare word: SQL's PASSWORD 'x' and IDENTIFIED BY 'x'.
size_t TakeWordQuotedValue(std::string_view text, size_t at, Spans& out) {
  size_t end = at;
  while (end > 0 && at - end < kMaxName && IsBlank(text[end - 1])) --end;
  if (end == at) return npos;
  size_t begin = end;
  while (begin > 0 && end - begin < kMaxName && IsAlnum(text[begin - 1])) --begin;
  if (begin == end || (begin > 0 && !IsSpace(text[begin - 1]) && text[begin - 1] != '(')) return npos;
  std::string_view word = text.substr(begin, end - begin);
  bool named = IsSecretName(word);
  if (!named && EqualsLower(word, "by")) {
    size_t before = begin;
    while (before > 0 && begin - before < kMaxName && IsBlank(text[before - 1])) --before;
    named = before >= 10 && EqualsLower(text.substr(before - 10, 10), "identified");
  }
  if (!named) return npos;
  std::string_view quote = text.substr(at, 1);
  size_t close = QuotedValueEnd(text, at + 1, quote);
  size_t valueEnd = close == npos ? LineEnd(text, at + 1) : close;
  if (!HasLetterOrDigit(text.substr(at + 1, valueEnd - at - 1))) return npos;
  Add(out, at + 1, valueEnd);
  return valueEnd;
}

}  // namespace

// Each separator looks back over a bounded name, and every value found is skipped whole.
void FindNamedValues(std::string_view text, Spans& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    size_t resume = npos;
    if (c == '=' || c == ':')
      resume = TakeNamedValue(text, i, out);
    else if (c == '>')
      resume = TakeElementValue(text, i, out);
    else if (IsQuote(c) && i > 0 && IsBlank(text[i - 1]))
      resume = TakeWordQuotedValue(text, i, out);
    if (resume != npos && resume > i) i = resume - 1;
  }
}

}  // namespace scrub
}  // namespace sentry
