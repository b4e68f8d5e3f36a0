#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "faultrelay/kept_output.h"
#include "testing/run_process.h"

namespace faultrelay {
namespace {

struct DriverRun {
  uint64_t passedOut = 0, passedErr = 0, nonzero = 0;
  int code = -1;
  size_t events = 0;
  long maxrssKib = 0;
  std::string keptOut, keptErr;
};

DriverRun RunDriver(uint64_t bytes) {
  auto result = testing_support::RunProcess({FAULTRELAY_MEMORY_DRIVER, std::to_string(bytes)});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  DriverRun run;
  std::istringstream in(result.out);
  std::string word;
  size_t outLen = 0, errLen = 0;
  in >> word >> run.passedOut >> run.passedErr >> word >> run.nonzero >> word >> run.code >> word >> run.events >>
      word >> run.maxrssKib >> word >> outLen >> errLen;
  in.get();  // the line feed before the kept copies
  size_t at = static_cast<size_t>(in.tellg());
  run.keptOut = result.out.substr(at, outLen);
  run.keptErr = result.out.substr(at + outLen, errLen);
  return run;
}

TEST(MemoryTest, HundredsOfMegabytesOfOutputPassThroughInBoundedMemory) {
  const uint64_t kBig = 200ull << 20;
  const uint64_t kSmall = 1ull << 20;  // already past what is kept, so both runs keep as much
  DriverRun small = RunDriver(kSmall);
  DriverRun big = RunDriver(kBig);

  EXPECT_EQ(big.passedOut, kBig);
  EXPECT_EQ(big.passedErr, kBig);
  EXPECT_EQ(big.nonzero, 0u);
  EXPECT_EQ(big.code, 3);
  EXPECT_EQ(big.events, 1u);
  // Zero bytes hold no line end: no line of them lies whole within either window.
  std::string expected = "[... " + std::to_string(kBig) + " bytes left out ...]\n";
  EXPECT_TRUE(big.keptOut == expected) << big.keptOut.size() << " bytes kept of standard output";
  EXPECT_TRUE(big.keptErr == expected) << big.keptErr.size() << " bytes kept of standard error";

  std::printf("peak resident memory: %ld KiB after 2 x 1 MiB, %ld KiB after 2 x 200 MiB\n", small.maxrssKib,
              big.maxrssKib);
  // Keeping the output whole would add some 400 MiB here.
  EXPECT_LT(big.maxrssKib - small.maxrssKib, 4 * 1024);
}

}  // namespace
}  // namespace faultrelay
