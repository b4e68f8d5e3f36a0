#include "fgw/cmd/spoolpeek.h"

#include <optional>

#include "base/buffered_reader.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/fs/filesystem.h"
#include "base/path.h"
#include "base/print.h"
#include "dropslot/config.h"
#include "dropslot/meta.h"
#include "fgw/cmd/backlog.h"
#include "fgw/cmd/backlog_print.h"
#include "fgw/cmd/follow.h"
#include "fgw/cmd/json_lines.h"
#include "fgw/cmd/listing.h"
#include "fgw/cmd/local_time.h"
#include "fgw/cmd/pos_file.h"
#include "fgw/fqueue.h"

namespace spoolpeek {
namespace {

// The options, or the exit code when the command line ends the run.
std::optional<int> parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                base::Writer& err, Options& opts) {
  std::string dir;
  base::FlagSet flags("spoolpeek", err);
  flags.StringVar(&opts.file, "file", "", "Absolute path to .log file (required)");
  flags.StringVar(&opts.pos, "pos", "", "Optional path to .pos file for offset");
  flags.Int64Var(&opts.limit, "limit", 0, "Max number of messages to print (0=all)");
  flags.BoolVar(&opts.header, "header", true, "Print header and file metadata");
  flags.BoolVar(&opts.pretty, "pretty", true, "Pretty-print JSON payloads when possible");
  flags.BoolVar(&opts.json, "json", false, "Print one JSON object per line: the header, then each record");
  flags.StringVar(&dir, "dir", "",
                  "List the backlog of every queue file in this gateway directory (empty: the one of $" +
                      std::string(dropslot::kGatewayDirVariable) + ")");
  flags.StringVar(&opts.pos_dir, "pos-dir", "", "With -dir: the consumer's position files, NAME.pos for NAME.log");
  flags.BoolVar(&opts.follow, "follow", false,
                "After the records there are, wait for more and list each as it lands, until SIGINT or SIGTERM");
  if (base::Error parse_err = flags.Parse(args)) return base::Is(parse_err, base::ErrHelp) ? 0 : 2;
  if (flags.IsSet("dir")) {
    if (!opts.file.empty() || !opts.pos.empty() || opts.follow) {
      base::Fprintf(err, "-dir lists a directory: -file, -pos and -follow go without it\n");
      return 2;
    }
    opts.dir = dir.empty() ? dropslot::LoadConfig(env).Dir : dir;
    return std::nullopt;
  }
  if (!opts.pos_dir.empty()) {
    base::Fprintf(err, "-pos-dir goes with -dir\n");
    return 2;
  }
  if (opts.file.empty()) {
    base::Fprintf(err, "-file is required\n");
    return 2;
  }
  return std::nullopt;
}

base::Error printHeader(Output& out, const fgw::FQueue& queue, const fgw::FQueueHeader& header) {
  return out.Print(base::Sprintf(
      "File: %s\nDest: %s\nMethod: %s\nHeader.MaxCount: %d\n"
      "Header.CreatedTime: %s (%d)\nHeader.OutdateTime: %s (%d)\n",
      queue.String(), queue.Dest(), queue.Method(), header.maxcount(), FormatRFC3339Local(header.createdtime()),
      header.createdtime(), FormatRFC3339Local(header.outdatetime()), header.outdatetime()));
}

// A torn or unmarked frame is where a writer stopped or will go on, so it ends the listing
// quietly, as the end of the file does.
int listOnce(Output& out, base::File& file, RecordLister& lister) {
  base::BufferedReader records(file);
  if (lister.List(records) != RecordLister::Stop::kFailed) return 0;
  out.Diagnose(base::Sprintf("%v\n", lister.failure()));
  return 1;
}

// Moves file to the offset that the -pos file records, and says so. A position file that
// cannot be read is a warning, and the listing starts where it stands. The position used,
// if any, or the exit code when the seek fails or the line cannot be written.
[[nodiscard]] std::expected<std::optional<UsedPosition>, int> applyPosFile(Output& out, const Options& opts,
                                                                           base::FileSystem& fs, base::File& file) {
  auto position = readPosFile(fs, opts.pos);
  if (!position) {
    out.Diagnose(base::Sprintf("warning: failed to read pos file: %v\n", position.error()));
    return std::nullopt;
  }
  if (auto at = file.Seek(position->offset, base::Whence::kStart); !at) {
    out.Diagnose(base::Sprintf("failed to seek to offset %d: %v\n", position->offset, at.error()));
    return std::unexpected(1);
  }
  if (!opts.json && out.Print(base::Sprintf("Using pos file %s: offset=%d, processed_events=%d\n", opts.pos,
                                            position->offset, position->processed_events))) {
    return std::unexpected(1);
  }
  return UsedPosition{opts.pos, *position};
}

int inspect(Output& out, const Options& opts, base::FileSystem& fs) {
  auto path = base::AbsPath(opts.file);
  if (!path) {
    out.Diagnose(base::Sprintf("failed to resolve path: %v\n", path.error()));
    return 1;
  }
  auto queue = fgw::OpenFQueue(*path);
  if (!queue) {
    out.Diagnose(base::Sprintf("invalid fgw file: %v\n", queue.error()));
    return 1;
  }
  auto opened = queue->OpenRead(fs);
  if (!opened) {
    out.Diagnose(base::Sprintf("failed to open file: %v\n", opened.error()));
    return 1;
  }
  base::File& file = *opened->file;  // closed when opened goes out of scope

  if (opts.header && !opts.json && printHeader(out, *queue, opened->header)) return 1;
  std::optional<UsedPosition> used;
  if (!opts.pos.empty()) {
    auto applied = applyPosFile(out, opts, fs, file);
    if (!applied) return applied.error();
    used = *applied;
  }
  if (opts.header && opts.json) {
    std::string line;
    appendJsonHeader(line, *queue, opened->header, used);
    if (out.Print(line)) return 1;
  }
  // Every record read moves the position by what it consumed, so the file is asked once.
  auto start = file.Seek(0, base::Whence::kCurrent);
  if (!start) {
    out.Diagnose(base::Sprintf("failed to get file position: %v\n", start.error()));
    return 1;
  }
  RecordLister lister(out, opts, queue->String(), *start);
  const int code = opts.follow ? followRecords(out, file, queue->String(), lister) : listOnce(out, file, lister);
  if (code == 0 && !opts.json && out.Print(base::Sprintf("Total messages: %d\n", lister.count()))) return 1;
  return code;
}

int listBacklog(Output& out, const Options& opts, base::FileSystem& fs) {
  auto dir = base::AbsPath(*opts.dir);
  if (!dir) {
    out.Diagnose(base::Sprintf("failed to resolve path: %v\n", dir.error()));
    return 1;
  }
  auto backlog = readBacklog(fs, *dir, opts.pos_dir);
  if (!backlog) {
    out.Diagnose(base::Sprintf("failed to read gateway directory: %v\n", backlog.error()));
    return 1;
  }
  if (backlog->index_error) {
    out.Diagnose(base::Sprintf("warning: failed to read %s: %v\n", dropslot::kMetaFileName, *backlog->index_error));
  }
  const bool with_position = !opts.pos_dir.empty();
  return out.Print(opts.json ? formatBacklogJson(*backlog, *dir, with_position)
                             : formatBacklogTable(*backlog, with_position))
             ? 1
             : 0;
}

}  // namespace

int run(const std::vector<std::string>& args, base::Writer& out, base::Writer& err, base::FileSystem& fs,
        const std::vector<std::string>& env) {
  Options opts;
  if (std::optional<int> code = parseOptions(args, env, err, opts)) return *code;
  Output output(out, err);
  return output.Finish(opts.dir ? listBacklog(output, opts, fs) : inspect(output, opts, fs));
}

}  // namespace spoolpeek
