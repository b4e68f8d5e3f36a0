// The built inspector as operators run it: a real process, under real limits.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fgw/fqueue.h"
#include "fgw/io.h"
#include "fgw/testutil.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace spoolpeek {
namespace {

using namespace std::chrono_literals;
using testing_support::ProcessResult;
using testing_support::RunProcess;

// The address sanitizer reserves terabytes of address space for its shadow memory, so under
// a limit on the address space the instrumented program cannot even start.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

class SpoolpeekProgramTest : public ::testing::Test {
 protected:
  // A queue file written by the library holding payloads, then the bytes of tail.
  std::string WriteQueue(const std::vector<std::string>& payloads, const std::string& tail = "") {
    auto queue = fgw::NewFQueue(dir_.path(), "agent", "kovrinx_gw", "scan");
    EXPECT_TRUE(queue.has_value());
    auto header = fgw::NewFqueueHeader(1000, 600s, fgw::testutil::FixedClock);
    EXPECT_TRUE(header.has_value());
    auto file = queue->Create(base::OsFileSystem(), *header);
    EXPECT_TRUE(file.has_value());
    for (const std::string& payload : payloads) EXPECT_FALSE(fgw::WriteFqueueData(**file, {}, payload));
    EXPECT_FALSE(base::WriteAll(**file, tail));
    EXPECT_FALSE((*file)->Close());
    return queue->String();
  }

  // spoolpeek with args, run by /bin/sh after the shell command prefix (a ulimit, say).
  static ProcessResult Spoolpeek(const std::string& prefix, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", prefix + " && exec \"$0\" \"$@\"", SPOOLPEEK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, {"TZ=UTC0"});
  }

  testing_support::TempDir dir_;
};

// A length field that claims more than the file holds is a frame cut short, whatever memory
// the claimed size would need: the records before it are listed.
TEST_F(SpoolpeekProgramTest, FrameLongerThanTheFileIsACutFrameUnderAMemoryLimit) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the sanitized program cannot run under ulimit -v";
  std::string claim(fgw::FrameHeaderSize, '\x7E');
  fgw::EncodeBigEndian32(claim.data() + 1, fgw::MaxDataSize);
  const std::string path = WriteQueue({"hello"}, claim + "abc");  // 41 bytes in all
  ProcessResult r = Spoolpeek("ulimit -v 12000", {"-header=false", "-file", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "#1 offset=21 length=11\nhello\nTotal messages: 1\n");
  EXPECT_EQ(r.err, "");
}

// A record too large for the memory the process may use ends the listing with one line that
// says so, after the records before it, and exit code 1; the same record as stored, which
// needs less memory, is listed.
TEST_F(SpoolpeekProgramTest, RecordTooLargeForTheMemoryLimitIsOneErrorLine) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the sanitized program cannot run under ulimit -v";
  const std::string big = "{\"a\":\"" + std::string(fgw::MaxDataSize - 8, 'x') + "\"}";
  const std::string path = WriteQueue({"[1]", big});

  ProcessResult pretty = Spoolpeek("ulimit -v 40000", {"-header=false", "-file", path});
  EXPECT_EQ(pretty.exit_code, 1);
  EXPECT_EQ(pretty.out, "#1 offset=21 length=9\n[\n  1\n]\n");
  EXPECT_EQ(pretty.err, "failed to list record at offset 30: failed to indent a payload of 10485760 bytes: "
                        "out of memory\n");

  ProcessResult stored = Spoolpeek("ulimit -v 40000", {"-header=false", "-pretty=false", "-file", path});
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(stored.out, "#1 offset=21 length=9\n[1]\n#2 offset=30 length=10485766\n" + big + "\nTotal messages: 2\n");
  EXPECT_EQ(stored.err, "");
}

}  // namespace
}  // namespace spoolpeek
