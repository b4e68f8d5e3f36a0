// The listing of one queue file's records, shared by the one-shot listing and by following:
// the options, the two output streams, and the lister that prints records as it reads them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/buffered_writer.h"
#include "base/error.h"
#include "base/fs/filesystem.h"
#include "base/io.h"
#include "fgw/cmd/pretty_json.h"
#include "fgw/fqueue.h"
#include "fgw/io.h"

namespace spoolpeek {

struct Options {
  std::string file;
  std::string pos;
  int64_t limit = 0;
  bool header = true;
  bool pretty = true;
  bool json = false;
  bool follow = false;
  std::optional<std::string> dir;  // -dir given: list the backlog of that directory
  std::string pos_dir;
  std::string producer, method;  // with dir: list the records of this key's current file
};

// The two streams, kept in order: the listing is buffered and flushed before every
// diagnostic, so that on a shared terminal each message appears where it happened.
class Output {
 public:
  Output(base::Writer& out, base::Writer& err) : out_(out), err_(err) {}

  base::Error Print(std::string_view text) { return base::WriteAll(out_, text); }
  // Hands what is buffered on, for a listing that waits before it goes on.
  base::Error Flush() { return out_.Flush(); }
  void Diagnose(std::string_view message);
  // Hands the rest of the listing on; a listing that could not be written whole is a failure.
  int Finish(int code);

 private:
  base::BufferedWriter out_;
  base::Writer& err_;
};

// A queue file open for listing, positioned at first_frame, its first record.
struct ListedFile {
  fgw::FQueue queue;
  fgw::OpenedFQueue opened;
  int64_t first_frame = 0;
};

// Opens the queue file at path (absolute and clean), a name found in a directory that others
// may share: only a regular file is opened (no link followed, no FIFO opened), and its header
// is checked as every reader of the queue checks it. Fails with "invalid fgw file: %w" for a
// path that is no queue file's, else with "failed to open file: %w".
[[nodiscard]] std::expected<ListedFile, base::Error> OpenListedFile(base::FileSystem& fs, const std::string& path);

// Prints the header lines of the queue file queue, as the listing shows them: File, Producer,
// Dest, Method and the header's fields.
base::Error PrintHeaderLines(Output& out, const fgw::FQueue& queue, const fgw::FQueueHeader& header);

// Prints the records of one file, from a given offset on, numbering them from 1.
class RecordLister {
 public:
  RecordLister(Output& out, const Options& opts, std::string file, int64_t offset)
      : out_(out), opts_(opts), file_(std::move(file)), offset_(offset) {}

  enum class Stop {
    kEnd,            // no byte after the last record
    kTornFrame,      // a frame cut short: a writer stopped there, or is still at it
    kUnmarkedFrame,  // a frame without its markers
    kLimit,          // -limit records printed
    kReadError,      // another read error, already reported on the error stream
    kOutputFailed,   // the output took no more: Output::Finish reports it
    kFailed,         // the listing cannot go on: see failure()
  };
  // Reads records from records, which stands at offset(), and prints each, until one of the
  // reasons to stop. offset() is then the start of the frame where it stopped.
  Stop List(base::Reader& records);

  // Goes on with the records of another file, read from offset on, numbered on from the
  // records listed before.
  void Begin(std::string file, int64_t offset) {
    file_ = std::move(file);
    offset_ = offset;
  }
  // Goes on from offset in the same file: where it was cut.
  void MoveTo(int64_t offset) { offset_ = offset; }

  int64_t offset() const { return offset_; }
  int64_t count() const { return count_; }
  // Why the listing cannot go on (no memory left for a record): its one line.
  const base::Error& failure() const { return failure_; }

 private:
  Output& out_;
  const Options& opts_;
  std::string file_;
  int64_t offset_;
  int64_t count_ = 0;
  std::array<char, fgw::FrameHeaderSize> frame_;
  std::string text_;  // kept from record to record, so that printing one allocates nothing
  PayloadScratch payload_scratch_;
  fgw::ReadResult record_;
  base::Error failure_;
};

}  // namespace spoolpeek
