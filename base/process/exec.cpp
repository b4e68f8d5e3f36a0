/*
 * Builds the null-ended pointer arrays that execve takes, replaces this process's image, and
 * copies the environment into owned strings.
 */
#include "base/process/exec.h"

#include <unistd.h>

#include <cerrno>

#include "base/fs/filesystem.h"

namespace base {

CStringArray::CStringArray(std::vector<std::string> strings) : strings_(std::move(strings)) {
  pointers_.reserve(strings_.size() + 1);
  for (std::string& s : strings_) pointers_.push_back(s.data());
  // This trailing null pointer is where execve stops reading the array.
  pointers_.push_back(nullptr);
}

Error Exec(const std::string& path, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (path.empty()) return ErrnoError(ENOENT);
  CStringArray args(argv), envp(env);
  ::execve(path.c_str(), args.get(), envp.get());
  // execve returns only when it fails, with errno set.
  return ErrnoError(errno);
}

std::vector<std::string> ThisProcessEnvironment() {
  if (environ == nullptr) return {};
  size_t count = 0;
  while (environ[count] != nullptr) ++count;
  return std::vector<std::string>(environ, environ + count);
}

}  // namespace base
