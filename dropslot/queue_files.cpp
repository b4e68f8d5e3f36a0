#include "dropslot/queue_files.h"

#include <atomic>
#include <cerrno>

#include "base/format.h"
#include "base/path.h"
#include "dropslot/lock.h"
#include "dropslot/meta.h"
#include "fgw/errors.h"
#include "fgw/fqueue.h"
#include "fgw/header_io.h"

namespace dropslot {
namespace {

[[nodiscard]] std::expected<fgw::FQueueHeader, base::Error> newHeader() {
  return fgw::NewFqueueHeader(kMaxObjectsInFile, kQueueFileTTL);
}

[[nodiscard]] std::expected<OpenedQueueFile, base::Error> repair(base::FileSystem& fs, const fgw::FQueue& queue) {
  if (base::Error err = fs.Remove(queue.String()); err && !base::Is(err, base::ErrNotExist)) {
    return std::unexpected(base::Errorf("failed to remove invalid log file: %w", err));
  }
  auto header = newHeader();
  if (!header) return std::unexpected(base::Errorf("failed to create log file header: %w", header.error()));
  auto file = queue.Create(fs, *header);
  if (!file) return std::unexpected(base::Errorf("failed to recreate log file: %w", file.error()));
  return OpenedQueueFile{std::move(*file), true};
}

// Whether a failure to open or read the current file calls for the repair: only what says
// that no queue file of the gateway's is there (a file gone, a header damaged or out of
// bounds, a directory, a link, a FIFO or a device in its place), which would fail every later
// write for the key the same way. Any other error (an I/O error, a full disk or descriptor
// table, no memory, a read-only filesystem, a permission fixed later, a signal) tells nothing
// of the file, which may still hold records nobody has consumed: the write fails, the file
// stays.
bool needsRepair(const base::Error& err) {
  switch (base::ErrnoOf(err)) {
    case 0:  // no system call failed: the header, or no regular file there
    case ENOENT:
    case ELOOP:
    case EISDIR:
    case ENXIO:
      return true;
    default:
      return false;
  }
}

// What reading the recorded file found: the file open for appending, or that it is to be
// repaired, or a failure that may pass.
struct Reopened {
  std::unique_ptr<base::File> file;
  bool repair = false;
  base::Error err;
};

Reopened failed(const char* what, base::Error cause) {
  return Reopened{nullptr, needsRepair(cause), base::Errorf("failed to %s log file: %w", what, cause)};
}

bool outdated(const fgw::FQueueHeader& header) { return header.outdatetime() < nowUnix(); }

// The header through one descriptor, then another for appending: for a file that may be read
// but not written, whose header still decides whether it is repaired.
Reopened readThenReopen(base::FileSystem& fs, const std::string& path) {
  auto file = fs.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
  if (!file) return failed("open", file.error());
  auto header = fgw::ReadHeader(**file, path, fgw::SystemClock);
  (*file)->Close().IgnoreError();
  if (!header) return failed("open", header.error());
  if (outdated(*header)) return Reopened{nullptr, true, {}};
  auto appending = fs.OpenFile(path, base::kWriteOnly | base::kAppend | base::kRegularOnly, 0644);
  if (!appending) return failed("reopen", appending.error());
  return Reopened{std::move(*appending), false, {}};
}

Reopened reopen(base::FileSystem& fs, const std::string& path) {
  // One descriptor reads the header and appends: a send is mostly system calls, and a second
  // open cost five of them. kRegularOnly: a link is never followed out of the directory, and
  // a FIFO there would block the open for ever, holding the lock.
  auto file = fs.OpenFile(path, base::kReadWrite | base::kAppend | base::kRegularOnly, 0);
  if (!file && base::ErrnoOf(file.error()) == EACCES) return readThenReopen(fs, path);
  if (!file) return failed("open", file.error());
  auto header = fgw::ReadHeader(**file, path, fgw::SystemClock);
  if (header && !outdated(*header)) return Reopened{std::move(*file), false, {}};
  (*file)->Close().IgnoreError();
  if (!header) return failed("open", header.error());
  return Reopened{nullptr, true, {}};
}

// A name that a creation of this gateway gives its temporary file.
bool isGatewayTemporary(const std::string& dir, const std::string& name) {
  if (name.starts_with(std::string(kMetaFileName) + "_tmp.")) return true;  // see PendingMeta
  if (!name.ends_with(".log_tmp")) return false;
  auto queue = fgw::OpenFQueue(base::JoinPath(dir, name.substr(0, name.size() - 4)));
  return queue && queue->Dest() == kGatewayDest;
}

constexpr int64_t kStaleAfterSeconds = 3600;

// Whether the last sweep, whose time the lock file keeps as its modification time, was this
// long ago or more. A time ahead of the clock (the clock was set back) does not put the
// sweeps off for as long: the sweep is due then too.
bool sweepDue(base::FileSystem& fs, const std::string& lock_path, int64_t now_unix) {
  auto lock = fs.Stat(lock_path);
  return !lock || lock->mtime_unix <= now_unix - kSweepEverySeconds || lock->mtime_unix > now_unix;
}

}  // namespace

void removeStaleTemporaries(base::FileSystem& fs, const std::string& dir, int64_t now_unix) {
  const std::string lock_path = base::JoinPath(dir, kLockFileName);
  if (!sweepDue(fs, lock_path, now_unix)) return;
  auto names = fs.ReadDir(dir);
  if (!names) return;  // the sweep is a courtesy: the write does not depend on it
  for (const std::string& name : *names) {
    if (!isGatewayTemporary(dir, name)) continue;
    const std::string path = base::JoinPath(dir, name);
    auto info = fs.Stat(path);
    if (info && !info->is_dir && info->mtime_unix <= now_unix - kStaleAfterSeconds) fs.Remove(path).IgnoreError();
  }
  // Nothing else gives the lock file a time: it is only ever opened for reading. A run that
  // may not give it one (it belongs to another user) sweeps at each of its new files, as
  // before.
  fs.SetModTime(lock_path, now_unix).IgnoreError();
}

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

[[nodiscard]] std::expected<OpenedQueueFile, base::Error> openQueueFileWithRepair(base::FileSystem& fs,
                                                                                  const std::string& path) {
  auto queue = fgw::OpenFQueue(path);
  if (!queue) return std::unexpected(base::Errorf("failed to open fqueue: %w", queue.error()));
  Reopened reopened = reopen(fs, queue->String());
  if (reopened.repair) return repair(fs, *queue);
  if (reopened.err) return std::unexpected(reopened.err);
  return OpenedQueueFile{std::move(reopened.file), false};
}

[[nodiscard]] std::expected<OpenedQueueFile, base::Error> openRecordedQueueFile(base::FileSystem& fs,
                                                                                const std::string& dir,
                                                                                std::string_view file_name) {
  // Joined to dir, a name with "/" could pick a file anywhere ("../x.a.b.c.log"), and a NUL
  // would cut the path short at the system call.
  if (file_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected(base::Errorf("failed to open fqueue: %w", fgw::ErrInvalidName));
  }
  return openQueueFileWithRepair(fs, base::JoinPath(dir, std::string(file_name)));
}

[[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> createQueueFile(base::FileSystem& fs,
                                                                                      const std::string& dir,
                                                                                      std::string_view producer,
                                                                                      std::string_view method) {
  auto queue = fgw::NewFQueue(dir, producer, kGatewayDest, method);
  if (!queue) return std::unexpected(base::Errorf("failed to create new fqueue: %w", queue.error()));
  static std::atomic<bool> swept{false};
  if (!swept.exchange(true)) removeStaleTemporaries(fs, dir, nowUnix());
  auto header = newHeader();
  if (!header) return std::unexpected(base::Errorf("failed to create log file header: %w", header.error()));
  auto file = queue->Create(fs, *header);
  if (!file) return std::unexpected(base::Errorf("failed to create log file: %w", file.error()));
  return file;
}

}  // namespace dropslot
