/*
 * Runs the inspector from a command line. parseOptions fills Options or returns an exit code that
 * ends the run before any output. run then wraps out and err in an Output and takes one of two
 * paths: listBacklog for -dir without -producer, or inspect for everything else. inspect opens
 * -file, or the current file of -producer and -method in -dir, and prints the text header. It then
 * applies the -pos file, which moves the file and the start offset, and prints the JSON header,
 * which can carry the position used. Finally a RecordLister lists the records once or follows
 * them, and the result goes through Output.Finish.
 */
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
#include "fgw/cmd/key_stream.h"
#include "fgw/cmd/listing.h"
#include "fgw/cmd/pos_file.h"
#include "fgw/fqueue.h"

namespace spoolpeek {
namespace {

// The options, or the exit code when the command line ends the run.
std::optional<int> parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                base::Writer& err, Options& opts) {
  // Kept apart from opts.dir, which gets a value only when -dir was given; an empty value then
  // means the directory from env.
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
                "After the records there are, wait for more and list each as it lands, on into the next current "
                "file of the same producer and method, until SIGINT or SIGTERM");
  flags.StringVar(&opts.producer, "producer", "",
                  "With -dir and -method: list the records of this producer's current file (with -follow: its "
                  "stream)");
  flags.StringVar(&opts.method, "method", "", "With -dir and -producer: the method");
  // A help request exits 0 and any other parse error exits 2; the parser writes its own message to
  // err.
  if (base::Error parse_err = flags.Parse(args)) return base::Is(parse_err, base::ErrHelp) ? 0 : 2;
  auto refuse = [&err](const char* message) {
    base::Fprintf(err, "%s\n", message);
    return 2;
  };
  // Either name alone makes key true, and the check below then refuses it: -producer p without
  // -method m exits 2.
  const bool key = !opts.producer.empty() || !opts.method.empty();
  // Tests IsSet rather than the value, since "-dir=" with an empty value is a valid request for
  // the configured directory.
  if (key && (opts.producer.empty() || opts.method.empty() || !flags.IsSet("dir"))) {
    return refuse("-producer and -method go together, with -dir");
  }
  if (flags.IsSet("dir")) {
    if (!opts.file.empty() || !opts.pos.empty()) return refuse("-dir lists a directory: -file and -pos go without it");
    // Without a key, -dir prints the backlog table once, which has no records to limit or follow.
    if (!key && flags.IsSet("limit")) return refuse("-limit goes with -file, or with -producer and -method");
    if (!key && opts.follow) return refuse("-follow goes with -file, or with -producer and -method");
    if (key && !opts.pos_dir.empty()) return refuse("-pos-dir goes without -producer and -method");
    // An empty -dir value takes the gateway directory that LoadConfig reads from env.
    opts.dir = dir.empty() ? dropslot::LoadConfig(env).Dir : dir;
    return std::nullopt;
  }
  if (!opts.pos_dir.empty()) return refuse("-pos-dir goes with -dir");
  if (opts.file.empty()) return refuse("-file is required");
  return std::nullopt;
}

// A torn or unmarked frame is where a writer stopped or will go on, so it ends the listing
// quietly, as the end of the file does.
int listOnce(Output& out, base::File& file, RecordLister& lister) {
  base::BufferedReader records(file);
  // Every stop but kFailed, such as the file's end, a torn frame or the limit reached, exits 0.
  if (lister.List(records) != RecordLister::Stop::kFailed) return 0;
  out.Diagnose(base::Sprintf("%v\n", lister.failure()));
  return 1;
}

// Moves file to the offset that the -pos file records, and says so. A position file that
// cannot be read is a warning, and the listing starts where it stands. The position used,
// if any, or the exit code when the seek fails or the line cannot be written.
[[nodiscard]] std::expected<std::optional<UsedPosition>, int> applyPosFile(Output& out, const Options& opts,
                                                                           base::FileSystem& fs, base::File& file) {
  // A pos file that cannot be read is only a warning: the file stays where openFile left it, at
  // its first frame.
  auto position = readPosFile(fs, opts.pos);
  if (!position) {
    out.Diagnose(base::Sprintf("warning: failed to read pos file: %v\n", position.error()));
    return std::nullopt;
  }
  // Unlike an unreadable pos file, a failed seek ends the run with 1.
  if (auto at = file.Seek(position->offset, base::Whence::kStart); !at) {
    out.Diagnose(base::Sprintf("failed to seek to offset %d: %v\n", position->offset, at.error()));
    return std::unexpected(1);
  }
  // In JSON mode this line is left out, since the position goes into the JSON header line instead.
  if (!opts.json && out.Print(base::Sprintf("Using pos file %s: offset=%d, processed_events=%d\n", opts.pos,
                                            position->offset, position->processed_events))) {
    return std::unexpected(1);
  }
  return UsedPosition{opts.pos, *position};
}

// The queue file to list: -file, or the current file of -producer and -method in -dir.
[[nodiscard]] std::expected<ListedFile, int> openFile(Output& out, const Options& opts, base::FileSystem& fs) {
  if (opts.dir) {
    auto dir = base::AbsPath(*opts.dir);
    if (!dir) {
      out.Diagnose(base::Sprintf("failed to resolve path: %v\n", dir.error()));
      return std::unexpected(1);
    }
    // The key's fourth field stays empty here.
    const StreamKey key{*dir, opts.producer, opts.method, ""};
    auto current = currentFileOf(fs, key);
    if (!current) {
      out.Diagnose(
          base::Sprintf("failed to read %s: %v\n", base::JoinPath(*dir, dropslot::kMetaFileName), current.error()));
      return std::unexpected(1);
    }
    // An error means the index could not be read, while an empty result means the index names no
    // current file for the key; both exit 1.
    if (!*current) {
      out.Diagnose(base::Sprintf("no current file of %s in %s\n", key.Text(), *dir));
      return std::unexpected(1);
    }
    auto listed = OpenListedFile(fs, **current);
    if (!listed) {
      out.Diagnose(base::Sprintf("%v\n", listed.error()));
      return std::unexpected(1);
    }
    return std::move(*listed);
  }
  auto path = base::AbsPath(opts.file);
  if (!path) {
    out.Diagnose(base::Sprintf("failed to resolve path: %v\n", path.error()));
    return std::unexpected(1);
  }
  auto queue = fgw::OpenFQueue(*path);
  if (!queue) {
    out.Diagnose(base::Sprintf("invalid fgw file: %v\n", queue.error()));
    return std::unexpected(1);
  }
  auto opened = queue->OpenRead(fs);
  if (!opened) {
    out.Diagnose(base::Sprintf("failed to open file: %v\n", opened.error()));
    return std::unexpected(1);
  }
  // A seek of 0 from the current position reads the offset without moving it. OpenRead has left
  // the file after the header, so this is where the first frame starts.
  auto first_frame = opened->file->Seek(0, base::Whence::kCurrent);
  if (!first_frame) {
    out.Diagnose(base::Sprintf("failed to get file position: %v\n", first_frame.error()));
    return std::unexpected(1);
  }
  return ListedFile{std::move(*queue), std::move(*opened), *first_frame};
}

int inspect(Output& out, const Options& opts, base::FileSystem& fs) {
  auto listed = openFile(out, opts, fs);
  if (!listed) return listed.error();
  const fgw::FQueue& queue = listed->queue;
  const fgw::FQueueHeader& header = listed->opened.header;
  base::File& file = *listed->opened.file;  // closed when listed goes out of scope

  // Printed before applyPosFile so that the "Using pos file" line follows the header.
  if (opts.header && !opts.json && PrintHeaderLines(out, queue, header)) return 1;
  std::optional<UsedPosition> used;
  int64_t start = listed->first_frame;
  if (!opts.pos.empty()) {
    auto applied = applyPosFile(out, opts, fs, file);
    if (!applied) return applied.error();
    used = *applied;
    // Records are listed from the pos offset only when one was used; otherwise from the first
    // frame.
    if (used) start = used->position.offset;
  }
  // Written after the pos file is applied so that the line can carry the position used.
  if (opts.header && opts.json) {
    std::string line;
    appendJsonHeader(line, queue, header, used);
    if (out.Print(line)) return 1;
  }
  RecordLister lister(out, opts, queue.String(), start);
  // Following hands the whole opened file over to followRecords, which may move on to later files.
  const int code = opts.follow ? followRecords(out, opts, fs, std::move(*listed), lister) : listOnce(out, file, lister);
  // The total is printed only after a listing that ended with 0, and never in JSON mode.
  if (code == 0 && !opts.json && out.Print(base::Sprintf("Total messages: %d\n", lister.count()))) return 1;
  return code;
}

int listBacklog(Output& out, const Options& opts, base::FileSystem& fs) {
  auto dir = base::AbsPath(*opts.dir);
  if (!dir) {
    out.Diagnose(base::Sprintf("failed to resolve path: %v\n", dir.error()));
    return 1;
  }
  if (!opts.pos_dir.empty()) {
    // A position directory that is not there would read as a consumer that has read nothing.
    auto info = fs.Stat(opts.pos_dir);
    // A path that exists but is not a directory gets its own message, since Stat itself reported
    // no error for it.
    if (!info || !info->is_dir) {
      out.Diagnose(base::Sprintf("failed to read position directory: %v\n",
                                 info ? base::Sprintf("%s: not a directory", opts.pos_dir) : info.error().Text()));
      return 1;
    }
  }
  auto backlog = readBacklog(fs, *dir, opts.pos_dir);
  if (!backlog) {
    out.Diagnose(base::Sprintf("failed to read gateway directory: %v\n", backlog.error()));
    return 1;
  }
  // An unreadable index is only a warning; the backlog read from the directory is still printed.
  if (backlog->index_error) {
    out.Diagnose(base::Sprintf("warning: failed to read %s: %v\n", dropslot::kMetaFileName, *backlog->index_error));
  }
  const bool with_position = !opts.pos_dir.empty();
  // A failed write of the table or JSON makes the exit code 1.
  return out.Print(opts.json ? formatBacklogJson(*backlog, *dir, with_position)
                             : formatBacklogTable(*backlog, with_position))
             ? 1
             : 0;
}

}  // namespace

int run(const std::vector<std::string>& args, base::Writer& out, base::Writer& err, base::FileSystem& fs,
        const std::vector<std::string>& env) {
  Options opts;
  // A refusal or a help request returns here, before the Output exists.
  if (std::optional<int> code = parseOptions(args, env, err, opts)) return *code;
  Output output(out, err);
  // parseOptions has made sure that -producer comes with -method and -dir, so an empty producer
  // with -dir means the backlog.
  const bool backlog = opts.dir && opts.producer.empty();
  return output.Finish(backlog ? listBacklog(output, opts, fs) : inspect(output, opts, fs));
}

}  // namespace spoolpeek
