#include "utils/os.h"

#include <unistd.h>

#include <optional>
#include <string_view>

#include "base/line_scanner.h"
#include "base/print.h"
#include "base/whitespace.h"

namespace utils {
namespace {

constexpr char kOsReleasePath[] = "/etc/os-release";
constexpr char kSystemReleasePath[] = "/etc/system-release";

// White space as the release pattern's \s has it.
bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct ReleaseMatch {
  std::string_view name;
  std::string_view version;
};

// The release pattern ^\s*(\S+).*release\s*(\d+) ("." stops at a line feed), matched by
// hand: std::regex costs a few hundred microseconds to compile at every start. The greedy
// ".*" picks the last "release" of the first word's line that is followed by digits; when
// that "release" lies inside the first word, the word's group ends where it starts.
std::optional<ReleaseMatch> MatchReleasePattern(std::string_view text) {
  size_t word = 0;
  while (word < text.size() && IsPatternSpace(text[word])) ++word;
  size_t word_end = word;
  while (word_end < text.size() && !IsPatternSpace(text[word_end])) ++word_end;
  if (word_end == word) return std::nullopt;
  size_t line_end = text.find('\n', word);
  if (line_end == std::string_view::npos) line_end = text.size();

  constexpr std::string_view kRelease = "release";
  for (size_t at = line_end; at-- > word + 1;) {
    if (text.substr(at, kRelease.size()) != kRelease) continue;
    size_t digits = at + kRelease.size();
    while (digits < text.size() && IsPatternSpace(text[digits])) ++digits;
    size_t digits_end = digits;
    while (digits_end < text.size() && IsDigit(text[digits_end])) ++digits_end;
    if (digits_end == digits) continue;
    size_t name_end = std::min(word_end, at);
    return ReleaseMatch{text.substr(word, name_end - word), text.substr(digits, digits_end - digits)};
  }
  return std::nullopt;
}

// What StartUp settled: whether /etc/os-release opened (its table is read at first use), and
// otherwise the table it read from /etc/system-release.
bool osReleaseOpened = false;
OsReleaseTable startUpTable;

}  // namespace

void StartUp() {
  base::FileSystem& fs = base::OsFileSystem();
  if (auto file = fs.Open(kOsReleasePath)) {
    (*file)->Close().IgnoreError();
    osReleaseOpened = true;
    return;
  }
  base::FdWriter out(STDOUT_FILENO);
  startUpTable = readOsRelease(fs, out);
}

const OsReleaseTable& OsRelease() {
  // Nothing on the programs' start-up path looks at the table, so /etc/os-release is parsed
  // only here. Had it gone since the start, the table comes from /etc/system-release or is
  // empty, without a word: the start has already spoken about the files.
  static const OsReleaseTable table = [] {
    if (!osReleaseOpened) return startUpTable;
    base::StringWriter unused;
    return readOsRelease(base::OsFileSystem(), unused);
  }();
  return table;
}

OsReleaseTable ParseOsRelease(base::Reader& reader) {
  OsReleaseTable table;
  base::LineScanner lines(reader);
  while (lines.Next()) {
    std::string_view line = base::TrimSpace(lines.line());
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    table[std::string(line.substr(0, eq))] = std::string(value);
  }
  return table;
}

OsReleaseTable readOsRelease(base::FileSystem& fs, base::Writer& out) {
  if (auto file = fs.Open(kOsReleasePath)) {
    OsReleaseTable table = ParseOsRelease(**file);
    (*file)->Close().IgnoreError();
    return table;
  }
  auto text = fs.ReadFile(kSystemReleasePath);
  if (!text) {
    base::Fprintf(out, "no release info found in any of [%s, %s]\n", kOsReleasePath, kSystemReleasePath);
    return {};
  }
  OsReleaseTable table;
  if (auto match = MatchReleasePattern(*text)) {
    table["ID"] = LowerAscii(match->name);
    table["VERSION_ID"] = std::string(match->version);
  }
  return table;
}

}  // namespace utils
