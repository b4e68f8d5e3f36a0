// Sets the process's time zone for one scope and puts the previous one back at its end.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace testing_support {

// tz is a POSIX TZ value such as "UTC0" or "IST-5:30", which needs no zone database. A TZ
// that was unset is unset again afterwards, not left empty.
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

}  // namespace testing_support
