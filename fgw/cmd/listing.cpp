/*
 * Opens queue files and prints their header and records, as text lines or as JSON lines, through
 * Output, which buffers the listing and flushes it before each diagnostic. OpenListedFile leaves
 * the file at its first frame. RecordLister::List reads frames from there, numbering and printing
 * each and advancing its offset by the bytes each frame took. It stops at the end, a torn or
 * unmarked frame, the limit or a failure, and returns the reason as a Stop for its caller to act
 * on.
 */
#include "fgw/cmd/listing.h"

#include "base/format.h"
#include "base/print.h"
#include "fgw/cmd/json_lines.h"
#include "fgw/cmd/key_stream.h"
#include "fgw/cmd/local_time.h"
#include "fgw/cmd/pretty_json.h"
#include "fgw/header_io.h"
#include "fgw/queue_format.h"

namespace spoolpeek {
namespace {

// Prints one record's lines, or its JSON line. A payload printed as stored goes out from
// where it was read, so that a large one is not held twice.
base::Error printRecord(Output& out, std::string& text, PayloadScratch& scratch, const RecordLine& line,
                        const Options& opts) {
  // text is reused from record to record, so it is emptied first to carry only this record's line.
  text.clear();
  if (opts.json) {
    if (base::Error err = appendJsonRecord(text, line, opts.pretty, scratch)) return err;
    return out.Print(text);
  }
  text += '#';
  appendDecimal(text, line.number);
  text += " offset=";
  appendDecimal(text, line.offset);
  text += " length=";
  appendDecimal(text, line.length);
  text += '\n';
  // A payload that prettyJSON indents is now in text and goes out in one print. Otherwise the
  // record's header line and the raw payload are printed separately, so the payload is not copied
  // into text.
  std::expected<bool, base::Error> indented = opts.pretty ? prettyJSON(line.payload, text, scratch) : false;
  if (!indented) return indented.error();
  if (*indented) return out.Print(text += '\n');
  if (base::Error err = out.Print(text)) return err;
  if (base::Error err = out.Print(line.payload)) return err;
  return out.Print("\n");
}

}  // namespace

[[nodiscard]] std::expected<ListedFile, base::Error> OpenListedFile(base::FileSystem& fs, const std::string& path) {
  auto queue = fgw::OpenFQueue(path);
  if (!queue) return std::unexpected(base::Errorf("invalid fgw file: %w", queue.error()));
  auto file = fs.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
  if (!file) return std::unexpected(base::Errorf("failed to open file: %w", file.error()));
  auto header = fgw::ReadHeader(**file, path, fgw::SystemClock);
  if (!header) return std::unexpected(base::Errorf("failed to open file: %w", header.error()));
  // A seek of 0 from the current position reports where ReadHeader stopped reading, which is the
  // first frame's offset.
  auto first_frame = (*file)->Seek(0, base::Whence::kCurrent);
  if (!first_frame) return std::unexpected(base::Errorf("failed to open file: %w", first_frame.error()));
  return ListedFile{std::move(*queue), fgw::OpenedFQueue{std::move(*file), std::move(*header)}, *first_frame};
}

base::Error PrintHeaderLines(Output& out, const fgw::FQueue& queue, const fgw::FQueueHeader& header) {
  return out.Print(
      base::Sprintf("File: %s\nProducer: %s\nDest: %s\nMethod: %s\nHeader.MaxCount: %d\n"
                    "Header.CreatedTime: %s (%d)\nHeader.OutdateTime: %s (%d)\n",
                    queue.String(), producerOf(queue.Name()), queue.Dest(), queue.Method(), header.maxcount(),
                    FormatRFC3339Local(header.createdtime()), header.createdtime(),
                    FormatRFC3339Local(header.outdatetime()), header.outdatetime()));
}

void Output::Diagnose(std::string_view message) {
  out_.Flush().IgnoreError();  // reported by Finish
  base::Fprintf(err_, "%s", message);
}

int Output::Finish(int code) {
  if (base::Error err = out_.Flush()) {
    base::Fprintf(err_, "failed to write output: %v\n", err);
    return 1;
  }
  return code;
}

RecordLister::Stop RecordLister::List(base::Reader& records) {
  // A limit below 1 means no limit. Begin keeps count_, so the limit counts records across every
  // file listed.
  while (opts_.limit < 1 || count_ < opts_.limit) {
    record_ = fgw::ReadFqueueData(records, frame_, std::move(record_.payload));  // its memory serves again
    if (base::Is(record_.err, base::ErrEOF) || base::Is(record_.err, base::ErrUnexpectedEOF)) {
      // A plain EOF with nothing consumed means the last frame ended exactly at the file's end: a
      // clean stop.
      if (record_.consumed == 0 && base::Is(record_.err, base::ErrEOF)) return Stop::kEnd;
      // With fewer bytes than a frame header, the markers cannot be checked yet, so the frame
      // counts as torn. With a whole header, both marker bytes (0 and 5) must be in place for the
      // frame to count as torn rather than unmarked.
      const bool marked = record_.consumed < static_cast<int64_t>(fgw::FrameHeaderSize) ||
                          (frame_[0] == fgw::FrameMarker && frame_[5] == fgw::FrameMarker);
      return marked ? Stop::kTornFrame : Stop::kUnmarkedFrame;
    }
    // Running out of memory is kept in failure_ for the caller instead of being printed as other
    // read errors are.
    if (base::Is(record_.err, fgw::ErrOutOfMemory)) {
      failure_ = base::Errorf("read error at offset %d: %w", offset_, record_.err);
      return Stop::kFailed;
    }
    if (record_.err) {
      out_.Diagnose(base::Sprintf("read error at offset %d: %v\n", offset_, record_.err));
      return Stop::kReadError;
    }
    ++count_;
    const RecordLine line{file_, count_, offset_, record_.consumed, record_.payload};
    if (base::Error err = printRecord(out_, text_, payload_scratch_, line, opts_)) {
      // Output errors are left for Output::Finish to report. Only a line that does not fit in
      // memory makes the listing fail.
      if (!base::Is(err, fgw::ErrOutOfMemory)) return Stop::kOutputFailed;
      failure_ = base::Errorf("failed to list record at offset %d: %w", offset_, err);
      return Stop::kFailed;
    }
    // The offset moves past a record only after it was printed, so any stop leaves it at the start
    // of the frame that was not listed.
    offset_ += record_.consumed;
  }
  return Stop::kLimit;
}

}  // namespace spoolpeek
