#include "logger/std_log.h"

#include <time.h>
#include <unistd.h>

#include <string>

namespace logger {

void StdLog(std::string_view message, base::Writer* out) {
  base::FdWriter standard_error(STDERR_FILENO);
  if (out == nullptr) out = &standard_error;
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[32];
  size_t n = strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line += message;
  line += "\n";
  // Nowhere is left to report a failure to write a diagnostic.
  base::WriteAll(*out, line).IgnoreError();
}

}  // namespace logger
