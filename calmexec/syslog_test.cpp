/*
 * Tests the logger against Listener sockets in a temporary directory. Each scenario points
 * syslogSocketPaths at them and calls logToSyslog, so the connection is tried anew. LinePattern
 * matches a syslog line with any timestamp and this process's id, and fallback_ catches what no
 * daemon receives.
 */
#include "calmexec/syslog.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calmexec/testing/fixtures.h"
#include "testing/temp_dir.h"

namespace calmexec {
namespace {

using ::testing::MatchesRegex;

// The timestamp digits are matched loosely because the clock cannot be fixed; the tag is calmexec
// in every test here.
std::string LinePattern(const std::string& text) {
  return "<5>[A-Z][a-z][a-z] [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] calmexec\\[" + std::to_string(::getpid()) +
         "\\]: " + text + "\n";
}

class SyslogTest : public ::testing::Test {
 protected:
  OperationsOverride saved_;
  testing_support::TempDir dir_;
  base::StringWriter fallback_;
};

TEST_F(SyslogTest, DatagramMessageInTheLocalForm) {
  Listener daemon(dir_.Join("log"), SOCK_DGRAM);
  // Nothing listens at the first path, so its connect fails and the second path is taken.
  syslogSocketPaths = {dir_.Join("missing"), dir_.Join("log")};
  // Despite the trailing slash, the test expects calmexec as the tag.
  logToSyslog("/usr/local/bin/calmexec/", fallback_);
  logLine("cgroup not found, creating new");
  logLine("could not limit with vesk: exit status 1: no such container\n");
  EXPECT_THAT(daemon.Receive(), MatchesRegex(LinePattern("cgroup not found, creating new")));
  EXPECT_THAT(daemon.Receive(),
              MatchesRegex(LinePattern("could not limit with vesk: exit status 1: no such container")))
      << "a text that ends its line gets no second line feed";
  EXPECT_EQ(fallback_.bytes(), "");
}

TEST_F(SyslogTest, StreamSocketsAfterAllDatagramOnes) {
  Listener stream(dir_.Join("stream"), SOCK_STREAM);
  Listener datagram(dir_.Join("datagram"), SOCK_DGRAM);
  // A datagram socket cannot connect to the stream listener, so the datagram listener named
  // later wins, although the stream one comes first in the list.
  syslogSocketPaths = {dir_.Join("stream"), dir_.Join("datagram")};
  logToSyslog("calmexec", fallback_);
  logLine("first");
  EXPECT_THAT(datagram.Receive(), MatchesRegex(LinePattern("first")));

  // With the datagram listener gone, the fresh setup finds only the stream listener.
  datagram.Close();
  logToSyslog("calmexec", fallback_);
  logLine("second");
  EXPECT_THAT(stream.Receive(), MatchesRegex(LinePattern("second")));
}

TEST_F(SyslogTest, DaemonRestartIsReconnected) {
  auto daemon = std::make_unique<Listener>(dir_.Join("log"), SOCK_DGRAM);
  syslogSocketPaths = {dir_.Join("log")};
  logToSyslog("calmexec", fallback_);
  logLine("before the restart");
  EXPECT_THAT(daemon->Receive(), MatchesRegex(LinePattern("before the restart")));
  daemon.reset();
  // The new listener is bound to the same path, so the old connection's send fails and logLine
  // reconnects to it.
  daemon = std::make_unique<Listener>(dir_.Join("log"), SOCK_DGRAM);
  logLine("after the restart");
  EXPECT_THAT(daemon->Receive(), MatchesRegex(LinePattern("after the restart")));
  EXPECT_EQ(fallback_.bytes(), "");
}

// The daemon that is there when the first line is logged gets it, not the one that was there
// when the log was set up.
TEST_F(SyslogTest, ConnectsAtTheFirstLine) {
  syslogSocketPaths = {dir_.Join("log")};
  logToSyslog("calmexec", fallback_);
  Listener daemon(dir_.Join("log"), SOCK_DGRAM);
  logLine("first");
  EXPECT_THAT(daemon.Receive(), MatchesRegex(LinePattern("first")));
  EXPECT_EQ(fallback_.bytes(), "");
}

TEST_F(SyslogTest, WithoutDaemonLinesGoToTheFallbackWithTheDate) {
  // Nothing listens at the only path, so the line goes to the fallback with the local date.
  syslogSocketPaths = {dir_.Join("missing")};
  logToSyslog("calmexec", fallback_);
  logLine("no such file or directory");
  EXPECT_THAT(fallback_.bytes(), MatchesRegex("20[0-9][0-9]/[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                                              "no such file or directory\n"));
}

TEST_F(SyslogTest, DaemonGoneForGoodFallsBack) {
  auto daemon = std::make_unique<Listener>(dir_.Join("log"), SOCK_DGRAM);
  syslogSocketPaths = {dir_.Join("log")};
  logToSyslog("calmexec", fallback_);
  logLine("connected");
  // With the daemon gone, the send fails and the reconnect finds nothing, so the line falls back.
  daemon.reset();
  logLine("lost?");
  EXPECT_THAT(fallback_.bytes(), MatchesRegex(".* lost\\?\n"));
}

}  // namespace
}  // namespace calmexec
