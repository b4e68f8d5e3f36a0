// Rule 2 of scrub.cpp: values written after a name that holds a keyword.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "sentry/scrub_rules.h"
#include "sentry/scrub_text.h"

namespace sentry {

using namespace scrub;

namespace {

bool IsNameChar(char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.'; }
// A label's words are a name's parts too (AWS Secret Access Key).
bool IsNameDelimiter(char c) { return c == '_' || c == '-' || c == '.' || c == ' '; }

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

struct NameParts {
  std::string_view last, beforeLast;
};

// The last two parts of a name, trailing digits and delimiters left out: parts end at a
// delimiter and where a capital follows a small letter (subscriptionKey).
NameParts LastParts(std::string_view name) {
  auto trim = [](std::string_view& n) {
    while (!n.empty() && (IsDigit(n.back()) || IsNameDelimiter(n.back()))) n.remove_suffix(1);
  };
  auto cutLast = [](std::string_view& n) {
    size_t begin = n.size();
    while (begin > 0 && !IsNameDelimiter(n[begin - 1]) &&
           !(begin < n.size() && IsUpper(n[begin]) && IsLowerLetter(n[begin - 1]))) {
      --begin;
    }
    std::string_view part = n.substr(begin);
    n.remove_suffix(part.size());
    return part;
  };
  trim(name);
  NameParts parts;
  parts.last = cutLast(name);
  trim(name);
  parts.beforeLast = cutLast(name);
  return parts;
}

bool IsCapitals(std::string_view name) {
  bool letter = false;
  for (char c : name) {
    if (IsLowerLetter(c)) return false;
    letter = letter || IsUpper(c);
  }
  return letter;
}

bool OneOf(std::string_view word, std::span<const std::string_view> lowerWords) {
  return std::any_of(lowerWords.begin(), lowerWords.end(),
                     [word](std::string_view lowerWord) { return EqualsLower(word, lowerWord); });
}

}  // namespace

bool IsSecretName(std::string_view name) {
  const NormalizedName normalized = Normalized(name);
  for (std::string_view ending : kSecretNameEndings) {
    if (normalized.view().ends_with(ending)) return true;
  }
  const NameParts parts = LastParts(name);
  if (EqualsLower(parts.last, "key") && (parts.beforeLast.empty() || OneOf(parts.beforeLast, kPublicKeyParts))) {
    return false;
  }
  if (OneOf(parts.last, kSecretNameParts)) return true;
  if (!IsCapitals(name)) return false;
  std::string_view upper = name;
  while (!upper.empty() && (IsDigit(upper.back()) || IsNameDelimiter(upper.back()))) upper.remove_suffix(1);
  return std::any_of(std::begin(kCapitalSecretNameEndings), std::end(kCapitalSecretNameEndings),
                     [upper](std::string_view ending) { return upper.ends_with(ending) && upper != ending; });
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
  while (end > 0 && IsBlank(text[end - 1])) --end;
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
  // A comma of the prose around it ("sentry_key=x, and"): a value in a line of text ends there.
  if (end > begin + 1 && text[end - 1] == ',' && (end == text.size() || IsSpace(text[end]))) --end;
  return end;
}

// A name before ':' that is a prompt's or a label's words rather than one word ("AWS Secret
// Access Key [None]: ", "API Key: "): the words from the start of the line, if they are few.
constexpr size_t kMaxLabelWords = 6;

std::optional<size_t> LabelBegin(std::string_view text, size_t nameBegin) {
  size_t begin = nameBegin;
  for (size_t words = 1; words < kMaxLabelWords; ++words) {
    if (begin < 2 || text[begin - 1] != ' ' || !IsAlnum(text[begin - 2])) break;
    size_t word = begin - 1;
    while (word > 0 && nameBegin - word < kMaxName && IsNameChar(text[word - 1])) --word;
    begin = word;
  }
  if (begin == nameBegin) return std::nullopt;
  size_t lead = begin;
  while (lead > 0 && IsBlank(text[lead - 1])) --lead;
  if (lead > 0 && text[lead - 1] == '>') --lead;  // curl -v's "> " before a request header
  while (lead > 0 && IsBlank(text[lead - 1])) --lead;
  if (lead > 0 && !IsLineEnd(text[lead - 1])) return std::nullopt;
  return begin;
}

// A prompt's default in brackets before its ':' ("[None]", "[****MPLE]"): where it begins.
size_t SkipPromptDefault(std::string_view text, size_t end) {
  if (end == 0 || text[end - 1] != ']') return end;
  size_t open = end - 1;
  while (open > 0 && end - open < 64 && text[open - 1] != '[' && !IsQuote(text[open - 1]) &&
         !IsLineEnd(text[open - 1])) {
    --open;
  }
  if (open == 0 || text[open - 1] != '[' || open < 2 || text[open - 2] != ' ') return end;
  return open - 2;
}

// Whether a value of '|' or '>' (with its indicators) opens a YAML block scalar.
bool OpensBlockScalar(std::string_view value) {
  if (value.empty() || (value[0] != '|' && value[0] != '>')) return false;
  return value.size() <= 3 &&
         std::all_of(value.begin() + 1, value.end(), [](char c) { return c == '+' || c == '-' || IsDigit(c); });
}

// The lines after the one that ends at lineEnd that are indented deeper than indent (and the
// blank lines among them): [begin, end) of their text, or nothing.
std::optional<SecretSpan> DeeperLines(std::string_view text, size_t lineEnd, size_t indent, bool mappingStops) {
  size_t begin = npos, end = npos;
  for (size_t line = NextLineBegin(text, lineEnd); line < text.size() && line > lineEnd;) {
    size_t content = SkipBlanks(text, line);
    size_t next = LineEnd(text, content);
    if (content == next) {  // a blank line goes on with the block
      line = NextLineBegin(text, next);
      if (line == next) break;
      continue;
    }
    if (content - line <= indent) break;
    // A plain value on the next line is one word or more, not a mapping of its own.
    const std::string_view lineText = text.substr(content, next - content);
    if (mappingStops && (lineText.find(": ") != npos || lineText.ends_with(':') || lineText.starts_with("- "))) break;
    if (begin == npos) begin = content;
    end = next;
    size_t after = NextLineBegin(text, next);
    if (after == next) break;
    line = after;
  }
  if (begin == npos) return std::nullopt;
  return SecretSpan{begin, end};
}

// Names whose value names what the next "value" member holds ({"name": "DB_PASSWORD",
// "value": "..."}, - name: DB_PASSWORD / value: ..., "Type": "SecureString").
bool IsNamingMember(std::string_view normalized) {
  for (std::string_view word : {"name", "key", "keyname", "secretname", "parametername", "id"}) {
    if (normalized == word) return true;
  }
  return false;
}

bool NamesASecret(std::string_view value) {
  return IsSecretName(value) || value == "SecureString" || value.find("/secrets/") != npos;
}

// One pass of the named-values rule, with what it remembers between names: the brace depth,
// and where a sibling member said that the next "value" member holds a secret.
class NamedValueScan {
 public:
  NamedValueScan(std::string_view text, Spans& out) : text_(text), out_(out) {}

  void Run() {
    static constexpr std::array<bool, 256> kLooksAt = [] {
      std::array<bool, 256> looks{};
      for (char c : std::string_view("=:>\"'{}")) looks[static_cast<unsigned char>(c)] = true;
      return looks;
    }();
    for (size_t i = 0; i < text_.size(); ++i) {
      while (i < text_.size() && !kLooksAt[static_cast<unsigned char>(text_[i])]) ++i;
      if (i == text_.size()) break;
      const char c = text_[i];
      size_t resume = npos;
      if (c == '=' || c == ':') {
        resume = TakeNamedValue(i);
      } else if (c == '>') {
        resume = TakeElementValue(i);
      } else if (IsQuote(c) && i > 0 && IsBlank(text_[i - 1])) {
        resume = TakeWordQuotedValue(i);
      } else if (c == '{') {
        ++depth_;
      } else if (c == '}') {
        --depth_;
        if (hint_ != npos && depth_ < hintDepth_) hint_ = npos;
      }
      if (resume != npos && resume > i) i = resume - 1;
    }
  }

 private:
  static constexpr size_t kHintReach = 4096;

  bool HintHolds(size_t at) const { return hint_ != npos && depth_ == hintDepth_ && at - hint_ <= kHintReach; }

  struct Value {
    size_t begin, end, resume;
    bool quoted;
  };

  Value ValueAt(size_t p, Extent extent, const Name& name) const {
    if (std::string_view quote = QuoteAt(text_, p); !quote.empty()) {
      size_t begin = p + quote.size();
      size_t close = QuotedValueEnd(text_, begin, quote);
      size_t end = close == npos ? LineEnd(text_, begin) : close;
      return {begin, end, close == npos ? end : close + quote.size(), true};
    }
    size_t end = BareValueEnd(text_, p, extent, name);
    return {p, end, end, false};
  }

  // The value of the name before the separator at text[at], added to out. Returns where the
  // scan goes on: after the value, or npos when there is none.
  size_t TakeNamedValue(size_t at) {
    const char separator = text_[at];
    size_t p = at + 1;
    if (separator == '=' && p < text_.size() && text_[p] == '>')
      ++p;  // 'password' => '...'
    else if (p < text_.size() && (text_[p] == separator || (separator == ':' && text_[p] == '=')))
      return npos;
    size_t nameAt = separator == ':' ? SkipPromptDefault(text_, at) : at;
    std::optional<Name> name = NameBefore(text_, nameAt);
    if (!name) return npos;
    // https://oauth2:TOKEN@host/: a URL's user, whose password rule 1 finds.
    if (separator == ':' && name->begin >= 2 && text_.substr(name->begin - 2, 2) == "//") return npos;
    std::string_view nameText = text_.substr(name->begin, name->end - name->begin);
    if (separator == ':' && name->keyQuote.empty() && (nameAt != at || !IsSecretName(nameText))) {
      if (std::optional<size_t> label = LabelBegin(text_, name->begin)) {
        name->begin = *label;
        name->firstOnLine = true;
        nameText = text_.substr(name->begin, name->end - name->begin);
      }
    }
    const NormalizedName normalizedName = Normalized(nameText);
    const std::string_view normalized = normalizedName.view();
    const bool secretName = IsSecretName(nameText);
    if (!secretName && !IsNamingMember(normalized) && normalized != "type" && normalized != "value") return npos;
    // "PASS: t0001.sh" of a test run; openssl's pass:WORD, pass: x and DB_PASS= stay secrets.
    if (nameText == "PASS" && separator == ':' && name->keyQuote.empty() && (p >= text_.size() || IsBlank(text_[p]))) {
      return npos;
    }
    const Extent extent = separator == ':' && (normalized.ends_with("authorization") || normalized.ends_with("cookie"))
                              ? Extent::kLine
                              : Extent::kWord;
    p = SkipBlanks(text_, p);
    const Value v = ValueAt(p, extent, *name);
    const std::string_view value = text_.substr(v.begin, v.end - v.begin);

    if (!secretName) {
      if (normalized == "value") {
        if (!HintHolds(at)) return npos;
        hint_ = npos;
      } else {
        if (NamesASecret(value)) {
          hint_ = at;
          hintDepth_ = depth_;
        } else if (IsNamingMember(normalized) && depth_ == 0) {
          hint_ = npos;  // the next item of a YAML list; in JSON, its object's end does it
        }
        return npos;
      }
    }

    if (!v.quoted && separator == ':' && (v.begin == text_.size() || IsLineEnd(text_[v.begin]))) {
      return TakeNextLines(v.begin, name->begin, false);
    }
    if (!v.quoted && separator == ':' && OpensBlockScalar(value)) {
      size_t rest = SkipBlanks(text_, v.end);
      if (rest == text_.size() || IsLineEnd(text_[rest]) || text_[rest] == '#') {
        return TakeNextLines(LineEnd(text_, rest), name->begin, true);
      }
    }
    if (SaysNoSecret(value) || (!v.quoted && IsCode(value))) return npos;
    if (normalized.ends_with("pwd") || LastPartIsKey(nameText)) {
      if (value.starts_with('/') || value.starts_with("~/")) return npos;  // PWD=/srv/app, ssl_key: /etc/x.key
    }
    // "(sensitive value)" of a plan, "all tokens updated" of a log line.
    if ((separator == ':' || value.starts_with('(')) && name->keyQuote.empty() && !v.quoted &&
        IsProse(text_, v.begin, v.end)) {
      return npos;
    }
    Add(out_, v.begin, v.end);
    return v.resume;
  }

  static bool LastPartIsKey(std::string_view name) {
    return name.size() >= 3 && EqualsLower(name.substr(name.size() - 3), "key");
  }

  // The value that a key at the end of its line (which ends at lineEnd) has on the lines below,
  // deeper indented: a YAML block scalar (password: |) or a plain value on the next line.
  size_t TakeNextLines(size_t lineEnd, size_t nameBegin, bool block) {
    std::optional<SecretSpan> lines = DeeperLines(text_, lineEnd, IndentOf(text_, nameBegin), !block);
    if (!lines) return npos;
    const std::string_view value = text_.substr(lines->begin, lines->end - lines->begin);
    if (SaysNoSecret(value) || IsCode(value)) return npos;
    Add(out_, lines->begin, lines->end);
    return lines->end;
  }

  // <password>VALUE</password>: the text after the '>' at text[at], to the next tag.
  size_t TakeElementValue(size_t at) {
    size_t begin = at;
    while (begin > 0 && at - begin < kMaxName && IsNameChar(text_[begin - 1])) --begin;
    if (begin == at || begin == 0 || text_[begin - 1] != '<' || !IsSecretName(text_.substr(begin, at - begin))) {
      return npos;
    }
    size_t end = at + 1;
    while (end < text_.size() && text_[end] != '<' && !IsLineEnd(text_[end])) ++end;
    if (SaysNoSecret(text_.substr(at + 1, end - at - 1))) return npos;
    Add(out_, at + 1, end);
    return end;
  }

  // A quoted value after SQL's PASSWORD or IDENTIFIED BY: PASSWORD 'x', IDENTIFIED BY 'x'.
  size_t TakeWordQuotedValue(size_t at) {
    size_t end = at;
    while (end > 0 && IsBlank(text_[end - 1])) --end;
    size_t begin = end;
    while (begin > 0 && end - begin < kMaxName && IsAlnum(text_[begin - 1])) --begin;
    if (begin == end || (begin > 0 && !IsSpace(text_[begin - 1]) && text_[begin - 1] != '(')) return npos;
    std::string_view word = text_.substr(begin, end - begin);
    bool named = EqualsLower(word, "password");
    if (!named && EqualsLower(word, "by")) {
      size_t before = begin;
      while (before > 0 && begin - before < kMaxName && IsBlank(text_[before - 1])) --before;
      named = before >= 10 && EqualsLower(text_.substr(before - 10, 10), "identified");
    }
    if (!named) return npos;
    std::string_view quote = text_.substr(at, 1);
    size_t close = QuotedValueEnd(text_, at + 1, quote);
    size_t valueEnd = close == npos ? LineEnd(text_, at + 1) : close;
    if (SaysNoSecret(text_.substr(at + 1, valueEnd - at - 1))) return npos;
    Add(out_, at + 1, valueEnd);
    return valueEnd;
  }

  std::string_view text_;
  Spans& out_;
  long depth_ = 0;
  size_t hint_ = npos;
  long hintDepth_ = 0;
};

}  // namespace

// Each separator looks back over a bounded name (and over the blanks before it, which stand
// before no other separator), and every value found is skipped whole.
void FindNamedValues(std::string_view text, Spans& out) { NamedValueScan(text, out).Run(); }

}  // namespace scrub
}  // namespace sentry
