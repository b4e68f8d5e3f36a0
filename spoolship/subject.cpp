/*
 * Checks names against the broker's rules. A subject is split at each dot and every piece must be
 * a valid token; a stream name is a single token with no slash or backslash.
 */
#include "spoolship/subject.h"

#include <algorithm>

namespace spoolship {

bool isSubjectToken(std::string_view token) {
  return !token.empty() && std::none_of(token.begin(), token.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 0x7f || c == '.' || c == '*' || c == '>';
  });
}

bool isSubject(std::string_view subject) {
  for (;;) {
    const size_t dot = subject.find('.');
    if (!isSubjectToken(subject.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    subject.remove_prefix(dot + 1);
  }
}

bool isStreamName(std::string_view name) {
  return isSubjectToken(name) && name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace spoolship
