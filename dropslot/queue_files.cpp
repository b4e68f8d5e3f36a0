#include "dropslot/queue_files.h"

#include <cerrno>

#include "base/format.h"
#include "base/path.h"
#include "fgw/errors.h"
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

// Whether a failure to open or read the current file calls for the repair. Errors that may
// pass (an I/O error, a full descriptor table, no memory, a permission that is fixed later, a
// signal) leave the file as it is: it may still hold records nobody has consumed. Anything
// else (a file gone, a header damaged or out of bounds, a directory, a link, a FIFO or a
// device where the file should be) would fail every later write for the key the same way.
bool needsRepair(const base::Error& err) {
  switch (base::ErrnoOf(err)) {
    case EIO:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EACCES:
    case EINTR:
      return false;
    default:
      return true;
  }
}

// The recorded file read and its header checked: the file for appending, or nullptr when it
// is outdated.
std::expected<std::unique_ptr<base::File>, base::Error> reopen(base::FileSystem& fs, const std::string& path,
                                                                bool& repair_it) {
  repair_it = false;
  auto check = [&repair_it](const base::Error& err, const char* what) {
    repair_it = needsRepair(err);
    return std::unexpected(base::Errorf(what, err));
  };
  // kRegularOnly: a link is never followed out of the directory, and a FIFO there would
  // block the open for ever, holding the lock.
  auto file = fs.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
  if (!file) return check(file.error(), "failed to open log file: %w");
  auto header = fgw::ReadHeader(**file, path, fgw::SystemClock);
  (*file)->Close().IgnoreError();
  if (!header) return check(header.error(), "failed to open log file: %w");
  if (header->outdatetime() < nowUnix()) {
    repair_it = true;
    return nullptr;
  }
  auto appending = fs.OpenFile(path, base::kWriteOnly | base::kAppend | base::kRegularOnly, 0644);
  if (!appending) return check(appending.error(), "failed to reopen log file: %w");
  return appending;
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
  bool repair_it = false;
  auto file = reopen(fs, queue->String(), repair_it);
  if (repair_it) return repair(fs, *queue);
  if (!file) return std::unexpected(file.error());
  return OpenedQueueFile{std::move(*file), false};
}

std::expected<OpenedQueueFile, base::Error> openRecordedQueueFile(base::FileSystem& fs, const std::string& dir,
                                                                  std::string_view file_name) {
  // Joined to dir, a name with "/" could pick a file anywhere ("../x.a.b.c.log"), and a NUL
  // would cut the path short at the system call.
  if (file_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected(base::Errorf("failed to open fqueue: %w", fgw::ErrInvalidName));
  }
  return openQueueFileWithRepair(fs, base::JoinPath(dir, std::string(file_name)));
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
