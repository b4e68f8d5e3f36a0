/*
 * Sends the runner's log lines to a local syslog daemon over a Unix socket, and falls back to a
 * writer. One program-wide Log holds the tag, the fallback, the socket and whether a connection
 * has been tried; logToSyslog resets it, and the first logLine connects. Connecting tries datagram
 * sockets at every path before stream sockets, and each socket is opened close-on-exec. A failed
 * send reconnects once; when that fails too, the line goes to the fallback with the local date.
 */
#include "calmexec/syslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/format.h"
#include "base/path.h"

namespace calmexec {

std::vector<std::string> syslogSocketPaths = {"/dev/log", "/var/run/syslog", "/var/run/log"};

namespace {

// Severity notice in facility 0.
constexpr int kPriority = 5;

struct Log {
  std::string tag;
  base::Writer* fallback = nullptr;
  int fd = -1;
  int type = 0;        // of the connected socket
  bool tried = false;  // whether a line has been logged since logToSyslog
};

// A function-local static, built at its first use.
Log& theLog() {
  static Log log;
  return log;
}

int connectTo(const std::string& path, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating zero must fit in sun_path; a longer path cannot be connected.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void connect(Log& log) {
  // Any earlier socket is closed first so that reconnects leak no descriptor; fd stays -1 when
  // nothing connects.
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    for (const std::string& path : syslogSocketPaths) {
      log.fd = connectTo(path, type);
      if (log.fd >= 0) {
        log.type = type;
        return;
      }
    }
  }
}

bool send(const Log& log, const std::string& message) {
  if (log.fd < 0) return false;
  // A datagram goes whole or not at all, so a short count is failure; only EINTR is retried.
  if (log.type == SOCK_DGRAM) {
    for (;;) {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal that would end
      // the runner.
      ssize_t n = ::send(log.fd, message.data(), message.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<size_t>(n) == message.size();
      if (errno != EINTR) return false;
    }
  }
  // A stream may take the message in parts, so the loop sends until every byte is gone; a send of
  // zero bytes counts as failure.
  for (size_t sent = 0; sent < message.size();) {
    ssize_t n = ::send(log.fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A text that already ends a line (a tool's complaint, say) gets no second line feed.
std::string withLineFeed(std::string_view text) {
  std::string line(text);
  if (!line.ends_with('\n')) line += '\n';
  return line;
}

std::tm localNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return tm;
}

std::string syslogMessage(const Log& log, std::string_view text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = localNow();
  // e.g. "<5>Jan  2 15:04:05 calmexec[1234]: text"; %2d pads a single-digit day with a space.
  return base::Sprintf("<%d>%s %2d %02d:%02d:%02d %s[%d]: %s", kPriority, kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, log.tag, static_cast<int>(::getpid()), withLineFeed(text));
}

std::string fallbackLine(std::string_view text) {
  std::tm tm = localNow();
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  return base::Sprintf("%04d/%02d/%02d %02d:%02d:%02d %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, withLineFeed(text));
}

}  // namespace

void logToSyslog(std::string_view programPath, base::Writer& fallback) {
  Log& log = theLog();
  log.tag = base::BaseName(programPath);
  log.fallback = &fallback;
  // A second call drops the connection of an earlier one, so the next line connects afresh.
  if (log.fd >= 0) ::close(log.fd);
  log.fd = -1;
  log.tried = false;
}

void logLine(std::string_view text) {
  Log& log = theLog();
  // tried stays set after a failed connect, so without a daemon each later line goes straight to
  // the fallback instead of retrying.
  if (!log.tried) {
    log.tried = true;
    connect(log);
  }
  if (log.fd >= 0) {
    if (send(log, syslogMessage(log, text))) return;
    // A refused send, as after a daemon restart, reconnects once and resends the line with a fresh
    // timestamp.
    connect(log);
    if (send(log, syslogMessage(log, text))) return;
  }
  if (log.fallback != nullptr) base::WriteAll(*log.fallback, fallbackLine(text)).IgnoreError();
}

}  // namespace calmexec
