/*
 * Tests the priority backend by calling Limit in a child process and reading its nice value and
 * I/O priority back there. The child encodes its findings in one "|"-separated report string that
 * LimitInChild splits into an Outcome; the cases cover each table level, the absolute nice value,
 * an unprivileged caller, undefined levels and an empty command list.
 */
#include "calmexec/nice.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"
#include "calmexec/ionice/macros.h"
#include "calmexec/ionice/syscall.h"
#include "calmexec/testing/fixtures.h"

namespace calmexec {
namespace {

// What Limit left in a child process, whose priorities are its own.
struct Outcome {
  std::string err;
  int nice = 0;
  std::string io;         // "CLASS/LEVEL" afterwards
  std::string io_before;  // and before Limit
};

std::string IoPriority() {
  auto prio = ionice::GetIOPriority(ionice::IOPRIO_WHO_PROCESS, 0);
  if (!prio) return "ioprio_get failed: " + prio.error().Text();
  return base::Sprintf("%d/%d", ionice::PrioClass(*prio), ionice::PrioLevel(*prio));
}

Outcome LimitInChild(uint8_t cpu, uint8_t io, int start_nice = 0, uid_t uid = 0) {
  std::string report = InChild([=] {
    // The start value is set before the uid is given up, so each run starts from a known nice
    // value.
    if (::setpriority(PRIO_PROCESS, 0, start_nice) != 0) return std::string("setpriority failed");
    if (uid != 0 && ::setresuid(uid, uid, uid) != 0) return std::string("setresuid failed");
    std::string before = IoPriority();
    LimitResult r = Nice().Limit(cpu, io, {"true"});
    if (!r.command || r.command->Args != std::vector<std::string>{"true"}) return std::string("no command");
    int nice = ::getpriority(PRIO_PROCESS, 0);
    // The report is "ERROR|NICE|IO|IO_BEFORE"; the splitting below relies on the error text
    // holding no "|".
    return base::Sprintf("%s|%d|%s|%s", r.err.Text(), nice, IoPriority(), before);
  });
  Outcome out;
  size_t a = report.find('|'), b = report.find('|', a + 1), c = report.find('|', b + 1);
  EXPECT_NE(c, std::string::npos) << report;
  // A report without three separators, such as "no command", fails the check above and yields the
  // default Outcome.
  if (c == std::string::npos) return out;
  out.err = report.substr(0, a);
  out.nice = std::stoi(report.substr(a + 1, b - a - 1));
  out.io = report.substr(b + 1, c - b - 1);
  out.io_before = report.substr(c + 1);
  return out;
}

// Every level of both tables; the CPU and I/O levels run against each other, so that a
// table read with the other's level shows too.
TEST(NiceTest, EveryLevelGivesItsPriorities) {
  struct Case {
    uint8_t cpu, io;
    int nice;
    std::string io_priority;  // best-effort class 2
  };
  // CPU levels rise while I/O levels fall, so a table read with the other's level would be caught:
  // {7, 1} gives nice -16 and best-effort level 7, "2/7".
  const Case cases[] = {
      {1, 7, 10, "2/0"},  {2, 6, 5, "2/1"},   {3, 5, 1, "2/2"},   {4, 4, -5, "2/3"},
      {5, 3, -10, "2/4"}, {6, 2, -15, "2/5"}, {7, 1, -16, "2/7"},
  };
  for (const Case& c : cases) {
    Outcome got = LimitInChild(c.cpu, c.io);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.nice, c.nice) << "CPU level " << int(c.cpu);
    EXPECT_EQ(got.io, c.io_priority) << "I/O level " << int(c.io);
  }
}

// Starting at nice 3, level 2 gives 5, not 3 + 5.
TEST(NiceTest, NiceValueIsAbsolute) { EXPECT_EQ(LimitInChild(2, 2, 3).nice, 5); }

// Lowering the nice value needs a privilege; the I/O priority is then left as it was.
TEST(NiceTest, UnprivilegedRaiseFailsBeforeTheIoStep) {
  // Level 5 asks for nice -10, below the start value of 0, which an unprivileged uid is not
  // allowed.
  Outcome got = LimitInChild(5, 3, 0, 65534);
  EXPECT_EQ(got.err, "could not set CPU intensity: permission denied");
  EXPECT_EQ(got.nice, 0);
  EXPECT_EQ(got.io, got.io_before);
}

TEST(NiceTest, UndefinedLevels) {
  // Level 0 is outside the table, so nice keeps its start value of 4.
  Outcome cpu = LimitInChild(0, 1, 4);
  EXPECT_EQ(cpu.err, "could not set CPU intensity: CPU intensity level 0 is not defined for nice");
  EXPECT_EQ(cpu.nice, 4);
  EXPECT_EQ(cpu.io, cpu.io_before);

  // CPU level 1 is applied before I/O level 8 fails, so nice is already 10.
  Outcome io = LimitInChild(1, 8);
  EXPECT_EQ(io.err, "could not set IO intensity: IO intensity level 8 is not defined for nice");
  EXPECT_EQ(io.nice, 10);
  EXPECT_EQ(io.io, io.io_before);
}

TEST(NiceTest, SupportedEverywhereAndNeedsACommand) {
  Nice nice;
  EXPECT_TRUE(nice.Supported());
  LimitResult r = nice.Limit(1, 1, {});
  EXPECT_FALSE(r.command.has_value());
  EXPECT_EQ(r.err.Text(), "no command given");
}

TEST(IoniceTest, KernelRefusalIsTheSystemError) {
  // Class 7 is none of the four classes 0 to 3, so the kernel answers EINVAL.
  EXPECT_EQ(ionice::SetIOPriority(ionice::IOPRIO_WHO_PROCESS, ::getpid(), ionice::ValueToPrio(7, 0)).Text(),
            "invalid argument");
}

}  // namespace
}  // namespace calmexec
