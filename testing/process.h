// Runs a program as a child process for end-to-end tests: given arguments, extra
// environment and standard input; its exit code and both output streams collected.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exit_code = -1;  // 128 + n after death by signal n
  std::string out;
  std::string err;
};

// argv[0] is the program's path. env entries ("NAME=value") are added to this process's
// environment for the child.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         const std::string& input = "");

// Starts a child that inherits this process's streams and returns its id; WaitProcess
// gives its exit code.
pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
int WaitProcess(pid_t pid);

}  // namespace testing_support
