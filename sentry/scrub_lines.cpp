// Rule 12 of scrub.cpp: secrets that a line's place says are secrets: the last field of a
// .pgpass line (host:port:database:user:PASSWORD), the values of a Key/Value table of a vault's
// client, and the values of a Kubernetes Secret's data and stringData.
#include <algorithm>
#include <optional>

#include "sentry/scrub_text.h"

namespace sentry::scrub {
namespace {

struct Line {
  size_t begin, content, end;  // content: after the indentation
  std::string_view Text(std::string_view text) const { return text.substr(content, end - content); }
  size_t Indent() const { return content - begin; }
  bool Blank() const { return content == end; }
};

Line LineAt(std::string_view text, size_t begin) {
  size_t end = LineEnd(text, begin);
  size_t content = SkipBlanks(text, begin);
  return {begin, std::min(content, end), end};
}

// host:port:database:user:PASSWORD, a ':' in a field escaped by a backslash; the host a name or
// '*', the port digits or '*'.
void TakePgpassLine(std::string_view text, const Line& line, Spans& out) {
  const std::string_view t = line.Text(text);
  size_t colons[4];
  size_t found = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (IsBlank(t[i])) return;
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == ':') {
      if (found == 4) return;
      colons[found++] = i;
    }
  }
  if (found != 4) return;
  const std::string_view host = t.substr(0, colons[0]), port = t.substr(colons[0] + 1, colons[1] - colons[0] - 1);
  const bool hostOk =
      host == "*" ||
      (std::any_of(host.begin(), host.end(), [](char c) { return IsAlpha(c) || c == '.'; }) &&
       std::all_of(host.begin(), host.end(), [](char c) { return IsAlnum(c) || c == '.' || c == '-' || c == '_'; }));
  const bool portOk = port == "*" || (!port.empty() && std::all_of(port.begin(), port.end(), IsDigit));
  if (!hostOk || !portOk || colons[2] == colons[1] + 1 || colons[3] == colons[2] + 1 || colons[3] + 1 == t.size()) {
    return;
  }
  Add(out, line.content + colons[3] + 1, line.end);
}

bool IsHeaderOfKeyValueTable(std::string_view t) {
  if (!t.starts_with("Key ")) return false;
  size_t value = t.find_first_not_of(' ', 3);
  return value != npos && value >= 5 && t.substr(value).starts_with("Value");
}

bool IsDataHeading(std::string_view t) { return t.starts_with("=") && t.ends_with("=") && t.find(" Data ") != npos; }

// A row of a Key/Value table: its key, blanks, its value to the end of the line.
void TakeTableRow(std::string_view text, const Line& line, bool allValues, Spans& out) {
  const std::string_view t = line.Text(text);
  size_t keyEnd = t.find_first_of(" \t");
  if (keyEnd == npos) return;
  size_t value = t.find_first_not_of(" \t", keyEnd);
  if (value == npos) return;
  size_t end = t.find_last_not_of(" \t\r") + 1;
  const std::string_view v = t.substr(value, end - value);
  if (SaysNoSecret(v) || (!allValues && !IsSecretName(t.substr(0, keyEnd)))) return;
  Add(out, line.content + value, line.content + end);
}

bool IsStrictBase64(std::string_view v) {
  if (v.size() < 8 || v.size() % 4 != 0) return false;
  size_t padding = v.size() - (v.find_last_not_of('=') + 1);
  if (padding > 2) return false;
  const std::string_view body = v.substr(0, v.size() - padding);
  bool upper = false, lowerOrDigit = false;
  for (char c : body) {
    if (!IsAlnum(c) && c != '+' && c != '/') return false;
    upper = upper || IsUpper(c);
    lowerOrDigit = lowerOrDigit || IsLowerLetter(c) || IsDigit(c);
  }
  return padding > 0 || (upper && lowerOrDigit);
}

// A member "key: value" of a Secret's data (its value base64) or stringData (any value).
void TakeDataMember(std::string_view text, const Line& line, bool stringData, Spans& out) {
  const std::string_view t = line.Text(text);
  size_t colon = t.find(": ");
  if (colon == npos || colon == 0 || t.substr(0, colon).find_first_of(" \t\"'") != npos) return;
  size_t value = t.find_first_not_of(' ', colon + 1);
  if (value == npos) return;
  std::string_view v = t.substr(value);
  if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
    ++value;
  }
  if (stringData ? SaysNoSecret(v) : !IsStrictBase64(v)) return;
  Add(out, line.content + value, line.content + value + v.size());
}

}  // namespace

void FindLineSecrets(std::string_view text, Spans& out) {
  enum class Block { kNone, kTable, kDataTable, kData, kStringData } block = Block::kNone;
  size_t blockIndent = 0;
  std::string_view previous;
  for (size_t begin = 0; begin < text.size();) {
    const Line line = LineAt(text, begin);
    const std::string_view t = line.Text(text);
    if (block == Block::kTable || block == Block::kDataTable) {
      if (line.Blank()) {
        block = Block::kNone;
      } else if (!t.starts_with("---")) {
        TakeTableRow(text, line, block == Block::kDataTable, out);
      }
    } else if (block == Block::kData || block == Block::kStringData) {
      if (!line.Blank() && line.Indent() <= blockIndent) {
        block = Block::kNone;
      } else {
        TakeDataMember(text, line, block == Block::kStringData, out);
      }
    }
    if (block == Block::kNone) {
      if (IsHeaderOfKeyValueTable(t)) {
        block = IsDataHeading(previous) ? Block::kDataTable : Block::kTable;
      } else if (t == "data:" || t == "stringData:") {
        block = t == "data:" ? Block::kData : Block::kStringData;
        blockIndent = line.Indent();
      } else {
        TakePgpassLine(text, line, out);
      }
    }
    if (!line.Blank()) previous = t;
    size_t next = NextLineBegin(text, line.end);
    if (next == line.end) break;
    begin = next;
  }
}

}  // namespace sentry::scrub
