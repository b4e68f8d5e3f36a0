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

// This process's environment with extra's entries ("NAME=value") in place of those of the
// same name: a child reads the first of two entries of one name, so an inherited one would
// win over the test's.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra);

// argv[0] is the program's path; the child's environment is ChildEnvironment(env).
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         const std::string& input = "");

// Starts a child that inherits this process's streams and returns its id; WaitProcess
// gives its exit code.
pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
int WaitProcess(pid_t pid);

}  // namespace testing_support
