#include "calmexec/os.h"

#include <optional>
#include <string_view>

#include "calmexec/operations.h"

namespace calmexec {

std::optional<utils::OsReleaseTable> osRelease;

namespace {

// White space as the release pattern's \s has it.
bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The runner's release pattern ^\s*(\S+).*\srelease ("." stops at a line feed, \s does not),
// matched by hand, since std::regex costs a few hundred microseconds to compile at every
// start. Its group is the first word: the white space before "release" cannot lie inside it.
std::optional<std::string_view> matchRunnerRelease(std::string_view text) {
  size_t word = 0;
  while (word < text.size() && isPatternSpace(text[word])) ++word;
  size_t word_end = word;
  while (word_end < text.size() && !isPatternSpace(text[word_end])) ++word_end;
  if (word_end == word) return std::nullopt;
  size_t line_end = text.find('\n', word_end);
  // The space before "release" may be the line feed that ends the first word's line.
  size_t last_space = line_end == std::string_view::npos ? text.size() - 1 : line_end;
  for (size_t at = word_end; at <= last_space; ++at) {
    if (isPatternSpace(text[at]) && text.substr(at + 1).starts_with("release"))
      return text.substr(word, word_end - word);
  }
  return std::nullopt;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

utils::OsReleaseTable readOsRelease() {
  if (auto file = fileSystem->Open("/etc/os-release")) {
    utils::OsReleaseTable table = utils::ParseOsRelease(**file);
    (*file)->Close().IgnoreError();
    return table;
  }
  auto text = fileSystem->ReadFile("/etc/system-release");
  if (!text) return {};
  utils::OsReleaseTable table;
  if (auto name = matchRunnerRelease(*text)) table["ID"] = lowerAscii(*name);
  return table;
}

const utils::OsReleaseTable& runnerOsRelease() {
  if (!osRelease) osRelease = readOsRelease();
  return *osRelease;
}

}  // namespace calmexec
