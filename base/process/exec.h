// Handing argument vectors and environments to the system's exec and spawn calls, and
// replacing this process's image.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace base {

// Strings in the form execve and posix_spawn take them: pointers to each text, ended by a
// null pointer. It holds its own copy of the strings, so the pointers live as long as it does
// (also when it is moved: the texts stay where they are).
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> strings);
  CStringArray(CStringArray&&) = default;
  CStringArray& operator=(CStringArray&&) = default;
  CStringArray(const CStringArray&) = delete;
  CStringArray& operator=(const CStringArray&) = delete;

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Replaces this process's image with the program at path, given argv as its argument vector
// and env as its whole environment; path is not searched for. Returns only on failure, with
// the system's error ("no such file or directory" for an empty path).
Error Exec(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env);

// This process's environment, a "NAME=value" string for each entry, copied once into a vector
// of its size; empty when there is none at all.
std::vector<std::string> ThisProcessEnvironment();

}  // namespace base
