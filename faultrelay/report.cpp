#include "faultrelay/report.h"

#include <string.h>

#include <chrono>

#include "base/format.h"
#include "faultrelay/kept_output.h"
#include "faultrelay/same_open_file.h"

namespace faultrelay {
namespace {

// Hands each piece first to the kept copy, then whole to the stream (a short write is finished
// here, or the caller's retry would keep the rest twice); a failure of the stream is the
// writer's failure, though the piece is kept. Once the stream has failed it is written no
// more, so that it never holds output with a gap, while the copy goes on keeping it all.
class TeeWriter : public base::Writer {
 public:
  TeeWriter(KeptOutput& kept, base::Writer& stream) : kept_(kept), stream_(stream) {}
  base::IoResult Write(std::string_view data) override {
    kept_.Write(data).err.IgnoreError();  // never fails
    if (failed_.ok()) failed_ = base::WriteAll(stream_, data);
    return {failed_.ok() ? data.size() : 0, failed_};
  }

 private:
  KeptOutput& kept_;
  base::Writer& stream_;
  base::Error failed_;
};

// A signal's name as kill -l gives it ("SIGSEGV"), its number where it has none.
std::string signalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev != nullptr ? base::Sprintf("SIG%s", abbrev) : std::to_string(sig);
}

}  // namespace

std::map<std::string, std::string> runFacts(const ExecResult& result) {
  std::map<std::string, std::string> tags;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(result.duration).count();
  tags["duration_seconds"] =
      base::Sprintf("%d.%03d", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  if (!result.status) {
    tags["ended"] = "not started";
    return tags;
  }
  if (result.status->exited) {
    tags["ended"] = "exit";
    tags["exit_code"] = std::to_string(result.status->code);
  } else if (result.status->signaled) {
    tags["ended"] = "signal";
    tags["signal"] = signalName(result.status->signal);
    tags["core_dumped"] = result.core_dumped ? "true" : "false";
  }
  if (result.timed_out) tags["ended"] = "timeout";
  return tags;
}

int ReportErrorCommand::Run() {
  KeptOutput out, err;
  TeeWriter outTee(out, stdoutWriter), errTee(err, stderrWriter);
  // Both streams into one file (> log 2>&1): the command's two streams are one, kept in the
  // order written, which two pipes would lose.
  const bool merged = SameOpenFile(stdoutWriter.Fd(), stderrWriter.Fd());
  ExecResult result = command.Execute(outTee, merged ? static_cast<base::Writer&>(outTee) : errTee);
  if (result.err.ok()) return 0;

  std::string stdoutText = out.Contents(), stderrText = merged ? stdoutText : err.Contents();
  const std::string ending =
      result.timed_out ? result.err.Text() : base::Sprintf("returned non-zero code %d", result.code);
  std::string report = base::Sprintf("Command %s %s,\n\t\tStderr: %s\n", command.String(), ending, stderrText);
  Event event = client.EventFromMessage(report, "error");
  event.tags = runFacts(result);
  auto addExtras = [&event](std::string_view prefix, std::string_view text) {
    for (auto& [key, chunk] : splitOutput(prefix, text, kOutputChunkBytes)) event.extra[key] = std::move(chunk);
  };
  if (merged) {
    addExtras("output", stdoutText);
  } else {
    addExtras("stdout", stdoutText);
    addExtras("stderr", stderrText);
  }
  hub.CaptureEvent(event);
  return result.code;
}

std::map<std::string, std::string> splitOutput(std::string_view prefix, std::string_view text, size_t size) {
  std::map<std::string, std::string> chunks;
  if (text.size() <= size) {
    chunks.emplace(prefix, text);
    return chunks;
  }
  for (size_t i = 0; i * size < text.size(); ++i) {
    chunks.emplace(base::Sprintf("%s_%03d", prefix, i), text.substr(i * size, size));
  }
  return chunks;
}

}  // namespace faultrelay
