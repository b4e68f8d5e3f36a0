// The names that the broker takes: subjects, their tokens, and stream names.
#pragma once

#include <string_view>

namespace spoolship {

// One token of a subject: not empty, no white space or control character, no "." (which
// separates tokens) and no wildcard ("*", ">").
bool isSubjectToken(std::string_view token);

// Tokens joined by ".", each as above.
bool isSubject(std::string_view subject);

// A stream's name: not empty, and none of what a subject token refuses, nor a path separator.
bool isStreamName(std::string_view name);

}  // namespace spoolship
