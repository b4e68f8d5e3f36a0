// Helpers shared by the inspector's tests.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace spoolpeek::testutil {

// Sets the process's time zone (a POSIX TZ value such as "UTC0" or "IST-5:30", which needs no
// zone database) for one test and puts the previous one back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace spoolpeek::testutil
