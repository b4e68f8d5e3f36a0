// A command run under a cron monitor: the service hears of its start (in_progress) and of its
// end (ok or error, with its duration), under one check-in id.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "faultrelay/subprocess.h"
#include "sentry/check_in.h"

namespace faultrelay {

// Sends one check-in and returns when it has been delivered or has failed.
using CheckInSender = std::function<void(const sentry::CheckIn&)>;

class MonitoredCommand : public Command {
 public:
  // command and send must outlive this one.
  MonitoredCommand(Command& command, std::string slug, std::optional<sentry::MonitorConfig> config,
                   const CheckInSender& send)
      : command_(command), slug_(std::move(slug)), config_(std::move(config)), send_(send) {}

  // Sends the in_progress check-in from a thread of its own while the command starts and runs,
  // so that the command waits for no request; then, once the command has ended and that
  // check-in has gone, the closing one: "ok" after a run without an error, else "error". When
  // no thread can be had, only the closing check-in goes; when no check-in id can be made, none.
  ExecResult Execute(base::Writer& stdoutWriter, base::Writer& stderrWriter) override;
  std::string String() const override { return command_.String(); }

 private:
  sentry::CheckIn checkIn(const std::string& id, const char* status) const;

  Command& command_;
  std::string slug_;
  std::optional<sentry::MonitorConfig> config_;
  const CheckInSender& send_;
};

}  // namespace faultrelay
