/*
 * Builds the backlog report of a gateway directory. readBacklog lists the directory, drops the
 * gateway's own files, and builds one row per entry with readRow, then marks each queue row as
 * current or not from the index that currentFiles reads. readRow checks that an entry opens as a
 * queue, reads the consumer's offset from its position file, opens the entry read-only as a
 * regular file, and counts its records with countQueueFile. countUnread then turns the position
 * into what is left to read. Problems with an entry become notes on its row, so a single bad entry
 * never fails the whole listing.
 */
#include "fgw/cmd/backlog.h"

#include <set>

#include "base/format.h"
#include "dropslot/meta.h"
#include "fgw/cmd/key_stream.h"
#include "fgw/cmd/pos_file.h"
#include "fgw/cmd/queue_census.h"
#include "fgw/fqueue.h"

namespace spoolpeek {
namespace {

// Besides the lock and the index, the index's temporary name (the meta file name plus "_tmp") is
// skipped.
bool isGatewayFile(const std::string& name) {
  return name == ".lock" || name == dropslot::kMetaFileName || name == std::string(dropslot::kMetaFileName) + "_tmp";
}

[[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> openShared(base::FileSystem& fs,
                                                                                 const std::string& path) {
  return fs.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
}

// The names of the files that the index names as current; none when there is no index yet.
[[nodiscard]] std::expected<std::set<std::string>, base::Error> currentFiles(base::FileSystem& fs,
                                                                             const std::string& dir) {
  auto file = openShared(fs, dir + "/" + dropslot::kMetaFileName);
  if (!file) {
    // A missing index gives an empty set rather than an error, so every queue row is then marked
    // not current.
    if (base::Is(file.error(), base::ErrNotExist)) return std::set<std::string>();
    return std::unexpected(file.error());
  }
  auto meta = dropslot::loadMeta(**file);
  (*file)->Close().IgnoreError();
  if (!meta) return std::unexpected(meta.error());
  std::set<std::string> current;
  for (const auto& [key, entry] : meta->Files) current.insert(entry.FileName);
  return current;
}

// The consumer's offset in the queue file, or a note on why there is none to go by: empty
// when there is no position file, which is a consumer that has not started on the file.
[[nodiscard]] std::expected<int64_t, std::string> consumerOffset(base::FileSystem& fs, const std::string& path) {
  auto file = openShared(fs, path);
  // An empty note means there is no position file, which readRow does not report; any other open
  // failure carries its error text.
  if (!file) return std::unexpected(base::Is(file.error(), base::ErrNotExist) ? "" : file.error().Text());
  auto position = readPosition(**file);
  (*file)->Close().IgnoreError();
  if (!position) return std::unexpected("pos file: " + position.error().Text());
  return position->offset;
}

void countUnread(BacklogRow& row, const QueueCensus& census, std::optional<int64_t> position) {
  row.unread_records = row.records;
  row.unread_bytes = row.bytes;
  // Both unread counts were set to the whole file first, so leaving here means nothing has been
  // read yet.
  if (!position || *position == 0) return;  // no position file, or an empty one: nothing read yet
  // Example: first_frame 64 and bytes 1000 give end 1064, and a position of 564 leaves
  // unread_bytes 500.
  const int64_t end = census.first_frame + census.bytes;
  if (census.records_from_position) {
    row.unread_records = *census.records_from_position;
    // If the census could not count from the position, the unread counts stay at the whole file
    // and a note says where the offset points.
    row.unread_bytes = end - *position;
  } else if (*position < 0) {
    row.notes.push_back(base::Sprintf("pos offset %d is negative", *position));
  } else if (*position > end) {
    row.notes.push_back(base::Sprintf("pos offset %d is past the end", *position));
  } else if (*position < census.first_frame) {
    row.notes.push_back(base::Sprintf("pos offset %d points into the header", *position));
  } else {
    row.notes.push_back(base::Sprintf("pos offset %d points into a frame", *position));
  }
}

BacklogRow readRow(base::FileSystem& fs, const std::string& dir, const std::string& name, const std::string& pos_dir,
                   std::string& scratch, fgw::Clock clock) {
  BacklogRow row;
  row.name = name;
  const std::string path = dir + "/" + name;
  // The queue check runs on the path itself; the census reads through its own read-only handle,
  // opened below.
  auto queue = fgw::OpenFQueue(path);
  if (!queue) {
    row.notes.push_back("not a queue file");
    return row;
  }
  std::optional<int64_t> position;
  if (!pos_dir.empty()) {
    auto read = consumerOffset(fs, pos_dir + "/" + positionFileName(name));
    if (read) {
      position = *read;
    } else if (!read.error().empty()) {
      row.notes.push_back(read.error());
    }
  }
  auto file = openShared(fs, path);
  if (!file) {
    // kRegularOnly refuses links and FIFOs, which get this note instead of being followed or
    // opened.
    row.notes.push_back(base::Is(file.error(), base::ErrNotRegular) ? "not a regular file" : file.error().Text());
    return row;
  }
  auto census = countQueueFile(**file, scratch, position, clock);
  (*file)->Close().IgnoreError();
  if (!census) {
    row.notes.push_back("damaged header: " + census.error().Text());
    return row;
  }
  row.queue = true;
  row.producer = producerOf(name);
  row.method = queue->Method();
  row.created_time = census->header.createdtime();
  row.outdate_time = census->header.outdatetime();
  row.records = census->records;
  row.bytes = census->bytes;
  if (!census->stopped.empty()) row.notes.push_back(census->stopped);
  // Without pos_dir the unread counts stay nullopt.
  if (!pos_dir.empty()) countUnread(row, *census, position);
  return row;
}

}  // namespace

std::string positionFileName(const std::string& queue_name) {
  // Example: "a.log" becomes "a.pos".
  const std::string_view stem = std::string_view(queue_name).substr(0, queue_name.size() - 3);  // "log" off
  return std::string(stem) + "pos";
}

[[nodiscard]] std::expected<Backlog, base::Error> readBacklog(base::FileSystem& fs, const std::string& dir,
                                                              const std::string& pos_dir, fgw::Clock clock) {
  auto names = fs.ReadDir(dir);
  if (!names) return std::unexpected(names.error());
  Backlog backlog;
  auto current = currentFiles(fs, dir);
  if (!current) backlog.index_error = current.error();
  // A single buffer serves every countQueueFile call in the loop.
  std::string scratch;
  backlog.rows.reserve(names->size());
  for (const std::string& name : *names) {
    if (isGatewayFile(name)) continue;
    BacklogRow row = readRow(fs, dir, name, pos_dir, scratch, clock);
    // current stays nullopt for non-queue rows, and for every row when the index could not be
    // read.
    if (row.queue && current) row.current = current->contains(name);
    backlog.rows.push_back(std::move(row));
  }
  return backlog;
}

}  // namespace spoolpeek
