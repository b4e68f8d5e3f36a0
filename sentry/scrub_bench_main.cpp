// scrub_bench [--copy] FILE: filters FILE as the client filters an event that carries it as one
// extra value (faultrelay --extra log=@FILE), and writes the result to standard output; with
// --copy it does the same but for the filter, so that the two runs' difference is the filter's
// cost. The program that bench/faultrelay_scrub.sh times against cat and gzip.
#include <unistd.h>

#include <string_view>

#include "base/fs/filesystem.h"
#include "base/io.h"
#include "base/print.h"
#include "sentry/scrub_event.h"

int main(int argc, char** argv) {
  base::FdWriter out(STDOUT_FILENO), err(STDERR_FILENO);
  bool copy = argc == 3 && std::string_view(argv[1]) == "--copy";
  if (argc != 2 && !copy) {
    base::Fprintf(err, "usage: scrub_bench [--copy] FILE\n");
    return 2;
  }
  auto text = base::OsFileSystem().ReadFile(argv[argc - 1]);
  if (!text) {
    base::Fprintf(err, "scrub_bench: %v\n", text.error());
    return 1;
  }
  sentry::Event event;
  event.message = "bench";
  event.extra["log"] = std::move(*text);
  const std::string keys[] = {"0123456789abcdef0123456789abcdef"};
  if (!copy) sentry::ScrubEvent(event, keys);
  if (base::Error failed = base::WriteAll(out, event.extra["log"])) {
    base::Fprintf(err, "scrub_bench: write standard output: %v\n", failed);
    return 1;
  }
  return 0;
}
