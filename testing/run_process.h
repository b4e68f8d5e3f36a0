// Runs a program as a child process for end-to-end tests: given arguments, extra
// environment and standard input; its exit code and both output streams collected. A child
// that outlives its deadline (testing/child_deadline.h) is killed and fails the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/child_deadline.h"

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
                         const std::string& input = "", std::chrono::seconds limit = kChildDeadline);

// Starts a child that inherits this process's streams and returns its id. WaitProcess gives
// the exit code of such a child, or of any other child of this process not yet reaped.
pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
int WaitProcess(pid_t pid, std::chrono::seconds limit = kChildDeadline);

}  // namespace testing_support
