// Test driver: reports a command that writes BYTES zero bytes on each of its streams at once
// and then fails, passing the output to writers that only count it, and tells what it saw and
// its own peak resident memory:
//   passed OUT ERR nonzero N code C events E maxrss_kib M
//   kept OUT_LEN ERR_LEN
// followed by the joined "stdout" extras and the joined "stderr" extras of the event.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/io.h"
#include "faultrelay/report.h"
#include "faultrelay/subprocess.h"
#include "faultrelay/testing/recording_hub.h"

namespace {

class CountingWriter : public base::Writer {
 public:
  base::IoResult Write(std::string_view data) override {
    bytes += data.size();
    for (char c : data) nonzero += c != 0;
    return {data.size(), {}};
  }
  uint64_t bytes = 0;
  uint64_t nonzero = 0;
};

std::string joined(const faultrelay::Event& event, std::string_view stream) {
  std::string out;
  for (const auto& [key, chunk] : event.extra) {
    if (key == stream || (key.starts_with(stream) && key[stream.size()] == '_')) out += chunk;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  uint64_t bytes = std::strtoull(argv[1], nullptr, 10);
  std::string script = base::Sprintf("head -c %d /dev/zero & head -c %d /dev/zero >&2; wait; exit 3", bytes, bytes);
  faultrelay::Subprocess command("sh", {"-c", script});
  faultrelay::RecordingClient client;
  faultrelay::RecordingHub hub;
  CountingWriter out, err;
  faultrelay::ReportErrorCommand report{hub, client, command, out, err};
  int code = report.Run();

  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  std::string keptOut, keptErr;
  if (!hub.captured.empty()) {
    keptOut = joined(hub.captured[0], "stdout");
    keptErr = joined(hub.captured[0], "stderr");
  }
  base::FdWriter stdoutWriter(1);
  base::Error written = base::WriteAll(
      stdoutWriter, base::Sprintf("passed %d %d nonzero %d code %d events %d maxrss_kib %d\nkept %d %d\n", out.bytes,
                                  err.bytes, out.nonzero + err.nonzero, code, hub.captured.size(), usage.ru_maxrss,
                                  keptOut.size(), keptErr.size()) +
                        keptOut + keptErr);
  return written.ok() ? 0 : 1;
}
