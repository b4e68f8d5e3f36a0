// The manual page's CREDENTIALS section lists what the filter's code filters.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "sentry/scrub_rules.h"

namespace sentry {
namespace {

std::string ReadWhole(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The section, with scdoc's escapes undone.
std::string CredentialsSection() {
  std::string page = ReadWhole(MANUAL_PAGE);
  size_t begin = page.find("# CREDENTIALS");
  size_t end = page.find("\n# ", begin + 1);
  if (begin == std::string::npos) return "";
  std::string section;
  for (char c : page.substr(begin, end - begin)) {
    if (c != '\\') section += c;
  }
  return section;
}

int CountLines(const std::string& text, const std::regex& pattern) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += std::regex_search(line, pattern);
  return count;
}

TEST(ScrubManualTest, ManualListsEveryRuleAndWordOfTheCode) {
  const std::string section = CredentialsSection();
  ASSERT_FALSE(section.empty());
  auto listed = [&section](std::string_view word) {
    EXPECT_NE(section.find("*" + std::string(word)), std::string::npos) << word << " is not in the manual";
  };
  for (std::string_view word : kSecretNameEndings) listed(word);
  for (std::string_view word : kSecretNameParts) listed(word);
  for (std::string_view word : kCapitalSecretNameEndings) listed(word);
  for (std::string_view word : kPublicKeyParts) listed(word);
  for (std::string_view word : kNoSecretWords) listed(word);
  for (std::string_view program : kUserSlashPasswordPrograms) listed(program);
  for (const PositionalPasswordCall& call : kPositionalPasswordCalls) listed(call.name);
  for (std::string_view url : kSecretPathUrls) listed(url);
  for (std::string_view word : kUserPasswordOptions) listed(word);
  for (const ShortPasswordOption& option : kShortPasswordOptions) {
    listed(option.option);
    for (std::string_view program : option.programs) {
      if (!program.empty()) listed(program);
    }
  }
  for (const VendorToken& token : kVendorTokens) listed(token.prefix);
  for (std::string_view prefix : kAccessKeyIdPrefixes) listed(prefix);

  // One bullet of the manual per numbered rule of the code's list.
  EXPECT_EQ(CountLines(section, std::regex("^- ")), CountLines(ReadWhole(SCRUB_SOURCE), std::regex("^// +[0-9]+\\. ")));
}

}  // namespace
}  // namespace sentry
