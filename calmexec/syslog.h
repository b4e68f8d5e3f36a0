// The runner's log: one message per line to the local syslog daemon, tagged with the
// program's name, or, when no daemon can be reached, lines on standard error that begin with
// the local date and time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace calmexec {

// The daemon's local sockets, tried in this order as datagram sockets and then in the same
// order as stream sockets.
extern std::vector<std::string> syslogSocketPaths;

// Sets up the log; the tag is the base name of programPath. The connection is made when the
// first line is logged, so that a run that logs nothing (show, most runs) makes none; lines
// go to fallback when no socket can be connected then. The connection is closed on exec, so
// the command does not inherit it.
void logToSyslog(std::string_view programPath, base::Writer& fallback);

// Logs one line: "<5>Jan  2 15:04:05 TAG[PID]: TEXT" to syslog, or
// "2006/01/02 15:04:05 TEXT" to the fallback. A message the daemon refuses is sent again over
// a new connection, and goes to the fallback when that fails too.
void logLine(std::string_view text);

}  // namespace calmexec
