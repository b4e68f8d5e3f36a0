// Killing a program at each of its system calls in turn, so that a test sees every state a
// crash can leave behind, on a fast machine or a slow one. The program runs under ptrace,
// stopped by a seccomp filter only at the calls that matter; the calls of all its threads
// are counted in the order they are entered, and SIGKILL is sent as the chosen one is
// entered, before it takes effect.
#pragma once

#include <string>
#include <vector>

#include "testing/run_process.h"

namespace testing_support {

struct TracedRun {
  ProcessResult result;  // exit code 137 when the run was killed
  // The calls counted, in order, by name: those that change files, descriptors or locks, and
  // the exit. A kill between two other calls leaves the state a kill at the next of these does.
  std::vector<std::string> calls;
};

// Runs argv as RunProcess does and kills it as it enters counted call number kill_at (from
// 1); with kill_at 0, or when it makes fewer calls, it runs to its end. Counting starts at
// the first call that names a path beginning with start_under (the directory the program
// works in), so that what a runtime does before main, which touches nothing of the test's,
// adds no crash points. LeakSanitizer, which cannot work in a traced process, is turned off
// in the child. A run that outlives kChildDeadline (testing/child_deadline.h) is killed and
// fails the test.
TracedRun RunKilledAt(int kill_at, const std::string& start_under, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {}, const std::string& input = "");

}  // namespace testing_support
