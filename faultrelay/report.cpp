#include "faultrelay/report.h"

#include "base/format.h"
#include "faultrelay/kept_output.h"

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

}  // namespace

int ReportErrorCommand::Run() {
  KeptOutput out, err;
  TeeWriter outTee(out, stdoutWriter), errTee(err, stderrWriter);
  ExecResult result = command.Execute(outTee, errTee);
  if (result.err.ok()) return 0;

  std::string stdoutText = out.Contents(), stderrText = err.Contents();
  std::string report = base::Sprintf("Command %s returned non-zero code %d,\n\t\tStderr: %s\n", command.String(),
                                     result.code, stderrText);
  Event event = client.EventFromMessage(report, "error");
  for (auto& [key, chunk] : splitOutput("stdout", stdoutText, kOutputChunkBytes)) event.extra[key] = std::move(chunk);
  for (auto& [key, chunk] : splitOutput("stderr", stderrText, kOutputChunkBytes)) event.extra[key] = std::move(chunk);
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
