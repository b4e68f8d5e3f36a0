#include "dropslot/queue_files.h"

#include <cerrno>

#include "base/format.h"
#include "fgw/fqueue.h"
#include "fgw/header.h"

namespace dropslot {
namespace {

std::expected<fgw::FQueueHeader, base::Error> newHeader() {
  return fgw::NewFqueueHeader(kMaxObjectsInFile, kQueueFileTTL);
}

std::expected<OpenedQueueFile, base::Error> repair(base::FileSystem& fs, const fgw::FQueue& queue) {
  if (base::Error err = fs.Remove(queue.String()); err && !base::Is(err, base::ErrNotExist)) {
    return std::unexpected(base::Errorf("failed to remove invalid log file: %w", err));
  }
  auto header = newHeader();
  if (!header) return std::unexpected(base::Errorf("failed to create log file header: %w", header.error()));
  auto file = queue.Create(fs, *header);
  if (!file) return std::unexpected(base::Errorf("failed to recreate log file: %w", file.error()));
  return OpenedQueueFile{std::move(*file), true};
}

// Whether a failed OpenRead says the file itself is unusable (missing, cut short, a header
// that is damaged or out of bounds) rather than that the system could not read it: a file
// that merely could not be opened or read this time still holds records nobody has consumed.
bool needsRepair(const base::Error& err) {
  const int errno_value = base::ErrnoOf(err);
  return errno_value == 0 || errno_value == ENOENT;
}

}  // namespace

base::Error appendOrRollBack(base::File& file, const std::function<base::Error()>& write) {
  auto before = file.Stat();
  if (!before) return before.error();
  base::Error err = write();
  if (err) {
    if (base::Error cut = file.Truncate(before->size)) {
      return base::Join({err, base::Errorf("failed to remove the torn frame: %w", cut)});
    }
  }
  return err;
}

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(fgw::SystemClock().time_since_epoch()).count();
}

std::expected<OpenedQueueFile, base::Error> openQueueFileWithRepair(base::FileSystem& fs, const std::string& path) {
  auto queue = fgw::OpenFQueue(path);
  if (!queue) return std::unexpected(base::Errorf("failed to open fqueue: %w", queue.error()));
  auto opened = queue->OpenRead(fs);
  if (!opened) {
    if (needsRepair(opened.error())) return repair(fs, *queue);
    return std::unexpected(base::Errorf("failed to open log file: %w", opened.error()));
  }
  const bool outdated = opened->header.outdatetime() < nowUnix();
  opened->file->Close().IgnoreError();
  if (outdated) return repair(fs, *queue);

  auto file = fs.OpenFile(queue->String(), base::kWriteOnly | base::kAppend, 0644);
  if (file) return OpenedQueueFile{std::move(*file), false};
  if (base::Is(file.error(), base::ErrNotExist)) return repair(fs, *queue);
  return std::unexpected(base::Errorf("failed to reopen log file: %w", file.error()));
}

std::expected<std::unique_ptr<base::File>, base::Error> createQueueFile(base::FileSystem& fs, const std::string& dir,
                                                                        std::string_view producer,
                                                                        std::string_view method) {
  auto queue = fgw::NewFQueue(dir, producer, kGatewayDest, method);
  if (!queue) return std::unexpected(base::Errorf("failed to create new fqueue: %w", queue.error()));
  auto header = newHeader();
  if (!header) return std::unexpected(base::Errorf("failed to create log file header: %w", header.error()));
  auto file = queue->Create(fs, *header);
  if (!file) return std::unexpected(base::Errorf("failed to create log file: %w", file.error()));
  return file;
}

}  // namespace dropslot
