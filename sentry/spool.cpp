#include "sentry/spool.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <optional>

#include "base/format.h"
#include "base/fs/file_lock.h"
#include "sentry/event.h"

namespace sentry {

const base::Error ErrDamagedSpoolFile = base::Error::New("damaged spool file");

namespace {

constexpr char kMagic[] = "faultrelay-spool 1\n";
constexpr std::string_view kEventSuffix = ".event";
constexpr std::string_view kSendingSuffix = ".sending";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr char kHoldName[] = ".hold";
// A temporary file is renamed within moments of its creation; one this old was left by a run
// that died while writing.
constexpr auto kStaleTemp = std::chrono::hours(1);
// No stored file is larger: the envelope of an event within the service's bound, and its
// project. A larger one was not written by this program.
constexpr int64_t kMaxFileBytes = int64_t{kMaxEventBytes} + 64 * 1024;
// What the hold file holds: a number of seconds.
constexpr int64_t kMaxHoldBytes = 64;

int64_t Micros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The storing time in a name "TIME-..." (temporary names start with a dot).
std::optional<int64_t> StoredAt(std::string_view name) {
  if (name.starts_with('.')) name.remove_prefix(1);
  size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return ParseInt(name.substr(0, dash));
}

bool IsEventName(std::string_view name) {
  return !name.starts_with('.') && name.ends_with(kEventSuffix) && StoredAt(name).has_value();
}

// An event taken for sending: "NAME.sending".
bool IsClaimedName(std::string_view name) {
  return name.ends_with(kSendingSuffix) && IsEventName(name.substr(0, name.size() - kSendingSuffix.size()));
}

std::string Encode(std::string_view project, std::string_view envelope) {
  return base::Sprintf("%s%s\n%d\n", kMagic, project, static_cast<unsigned long>(envelope.size())) +
         std::string(envelope);
}

std::optional<SpooledEvent> Decode(std::string_view text) {
  if (!text.starts_with(kMagic)) return std::nullopt;
  text.remove_prefix(sizeof kMagic - 1);
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos || nl == 0) return std::nullopt;
  SpooledEvent event;
  event.project = std::string(text.substr(0, nl));
  text.remove_prefix(nl + 1);
  nl = text.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  std::optional<int64_t> length = ParseInt(text.substr(0, nl));
  text.remove_prefix(nl + 1);
  if (!length || *length < 0 || static_cast<uint64_t>(*length) != text.size()) return std::nullopt;
  event.envelope = std::string(text);
  return event;
}

// A claim is the entry's flock, which the kernel drops when the last descriptor of the open
// file closes, so a sender's death, by SIGKILL too, ends its claim. A file without a
// descriptor (an in-memory one) holds no lock: only one process can see it.
base::Error LockClaim(base::File& file) {
  if (file.Fd() < 0) return {};
  return base::LockFile(file, base::LockWait::kTry);
}

}  // namespace

Spool::Spool(base::FileSystem& fs, std::string dir, Clock now, SpoolLimits limits)
    : fs_(fs), dir_(std::move(dir)), now_(std::move(now)), limits_(limits), owner_(::geteuid()) {}

// "TIME-PID-N": unique among the runs on this host, and in age order.
std::string Spool::NewStem() {
  static std::atomic<unsigned> sequence{0};
  return base::Sprintf("%016d-%d-%d", static_cast<long long>(Micros(now_())), static_cast<long long>(::getpid()),
                       sequence++);
}

base::Error Spool::WriteAtomically(std::string_view name, std::string_view data, std::unique_ptr<base::File>* claim) {
  std::string temp = Path("." + NewStem() + std::string(kTempSuffix));
  auto file = fs_.OpenFile(temp, base::kWriteOnly | base::kCreate | base::kExclusive, 0600);
  if (!file) return file.error();
  base::Error err = base::WriteAll(**file, data);
  if (!err) err = (*file)->Sync();
  // Locked before it has its name, so that no run ever finds the claim unheld.
  if (!err && claim != nullptr) err = LockClaim(**file);
  if (claim == nullptr || err) {
    base::Error closed = (*file)->Close();
    if (!err) err = closed;
  }
  if (!err) err = fs_.Rename(temp, Path(name));
  if (err) {
    if (claim != nullptr) (*file)->Close().IgnoreError();
    fs_.Remove(temp).IgnoreError();  // what a full disk left of it
    return err;
  }
  if (claim != nullptr) *claim = std::move(*file);
  // Until the folder is synced, a power loss may take the new name with it.
  return fs_.SyncDir(dir_);
}

// An entry opened for reading only when it is a regular file of at most limit bytes: a link, a
// FIFO, a device or a file of another size was not written by this program, and is removed
// (the entry, never what it points to). Fails with ErrNotExist when the entry is gone.
[[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> Spool::OpenEntry(const std::string& path,
                                                                                       int64_t limit) {
  auto file = fs_.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
  if (!file) {
    if (base::Is(file.error(), base::ErrNotRegular)) fs_.Remove(path).IgnoreError();
    return std::unexpected(file.error());
  }
  auto info = (*file)->Stat();
  if (!info) return std::unexpected(info.error());
  if (info->size > limit) {
    (*file)->Close().IgnoreError();
    fs_.Remove(path).IgnoreError();
    return std::unexpected(
        base::Errorf("%s: %w: %d bytes", path, ErrDamagedSpoolFile, static_cast<long long>(info->size)));
  }
  return std::move(*file);
}

[[nodiscard]] std::expected<std::string, base::Error> Spool::ReadEntry(const std::string& path, int64_t limit) {
  auto file = OpenEntry(path, limit);
  if (!file) return std::unexpected(file.error());
  std::string data;
  base::Error err = base::ReadAll(**file, data);
  (*file)->Close().IgnoreError();
  if (err) return std::unexpected(err);
  return data;
}

[[nodiscard]] std::expected<int64_t, base::Error> Spool::SizeOf(const std::string& path) {
  auto file = OpenEntry(path, kMaxFileBytes);
  if (!file) return std::unexpected(file.error());
  auto info = (*file)->Stat();
  (*file)->Close().IgnoreError();
  if (!info) return std::unexpected(info.error());
  return info->size;
}

// The spool holds what commands printed, and what it holds is sent with the suite's keys; its
// entries are removed and renamed. So the folder must be the running user's own directory,
// closed to everyone else: not a link to elsewhere (whose files would be removed or sent), not
// another user's (who could plant entries or read them).
base::Error Spool::CheckFolder() {
  auto info = fs_.Lstat(dir_);
  if (!info) return info.error();
  if (!info->is_dir) return base::Errorf("%s: not a directory", dir_);
  if (info->uid != owner_) {
    return base::Errorf("%s: owned by user %d, not by %d", dir_, static_cast<long long>(info->uid),
                        static_cast<long long>(owner_));
  }
  if ((info->mode & 077) != 0) {
    char octal[8] = {};
    std::to_chars(octal, octal + sizeof octal - 1, info->mode, 8);
    return base::Errorf("%s: mode 0%s lets other users in", dir_, octal);
  }
  return {};
}

// The folders above the spool are shared (a producer of another user writes beside it), so
// only the spool itself is closed.
base::Error Spool::MakeFolder() {
  size_t slash = dir_.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (base::Error err = fs_.MkdirAll(dir_.substr(0, slash), 0755)) return err;
  }
  if (base::Error err = fs_.MkdirAll(dir_, 0700)) return err;
  return CheckFolder();
}

[[nodiscard]] std::expected<std::string, base::Error> Spool::StoreAs(std::string_view project,
                                                                     std::string_view envelope,
                                                                     std::unique_ptr<base::File>* claim) {
  if (project.empty() || project.find('\n') != std::string_view::npos) {
    return std::unexpected(base::Errorf("spool event: invalid project name %q", project));
  }
  if (base::Error err = MakeFolder()) return std::unexpected(base::Errorf("spool event: %w", err));
  std::string stem = NewStem() + std::string(kEventSuffix);
  const std::string name = claim != nullptr ? stem + std::string(kSendingSuffix) : stem;
  const std::string encoded = Encode(project, envelope);
  if (base::Error err = WriteAtomically(name, encoded, claim)) {
    return std::unexpected(base::Errorf("spool event: %w", err));
  }
  // An event being sent right now may come back to the spool: it is never trimmed itself, but
  // counts, so that the bounds hold however its send ends.
  if (claim != nullptr) {
    if (base::Error err = TrimBut(name, static_cast<int64_t>(encoded.size()))) return std::unexpected(err);
  } else if (base::Error err = Trim()) {
    return std::unexpected(err);
  }
  return stem;
}

base::Error Spool::Store(std::string_view project, std::string_view envelope) {
  auto name = StoreAs(project, envelope, nullptr);
  return name ? base::Error() : name.error();
}

[[nodiscard]] std::expected<SpooledEvent, base::Error> Spool::StoreClaimed(std::string_view project,
                                                                           std::string_view envelope) {
  std::unique_ptr<base::File> claim;
  auto name = StoreAs(project, envelope, &claim);
  if (!name) return std::unexpected(name.error());
  return SpooledEvent{*name, std::string(project), std::string(envelope), std::move(claim)};
}

[[nodiscard]] std::expected<std::vector<std::string>, base::Error> Spool::Entries() {
  if (base::Error err = CheckFolder()) {
    if (base::Is(err, base::ErrNotExist)) return std::vector<std::string>{};
    return std::unexpected(err);
  }
  return fs_.ReadDir(dir_);
}

[[nodiscard]] std::expected<std::vector<std::string>, base::Error> Spool::List() {
  auto all = Entries();
  if (!all) return std::unexpected(base::Errorf("list spool: %w", all.error()));
  std::erase_if(*all, [](const std::string& name) { return !IsEventName(name); });
  return all;
}

base::Error Spool::Trim() { return TrimBut("", 0); }

base::Error Spool::TrimBut(std::string_view kept, int64_t kept_bytes) {
  auto all = Entries();
  if (!all) return base::Errorf("list spool: %w", all.error());
  std::vector<std::string> names;
  const int64_t stale_temp = Micros(now_() - kStaleTemp);
  for (std::string& name : *all) {
    if (!kept.empty() && name == kept) continue;
    if (IsEventName(name) || IsClaimedName(name)) {
      names.push_back(std::move(name));
    } else if (name.ends_with(kTempSuffix) && StoredAt(name).value_or(0) < stale_temp) {
      fs_.Remove(Path(name)).IgnoreError();
    }
  }
  // Claimed events count for the bounds too: those of runs that died before their program
  // could take them are put back only by a later resend.
  if (base::Error err = DropBeyondLimits(names, kept_bytes, kept.empty() ? 0 : 1)) {
    return base::Errorf("trim spool: %w", err);
  }
  return {};
}

// names: the stored events, oldest first, beside kept_events more of kept_bytes that stay;
// those removed leave the list.
base::Error Spool::DropBeyondLimits(std::vector<std::string>& names, int64_t kept_bytes, size_t kept_events) {
  std::vector<base::Error> errors;
  const int64_t too_old = Micros(now_() - limits_.max_age);
  std::vector<std::pair<std::string, int64_t>> kept;  // with their sizes
  int64_t bytes = kept_bytes;
  for (std::string& name : names) {
    if (*StoredAt(name) < too_old) {
      errors.push_back(fs_.Remove(Path(name)));
      continue;
    }
    auto size = SizeOf(Path(name));
    if (!size) continue;  // taken by another run meanwhile, or no event and removed
    bytes += *size;
    kept.emplace_back(std::move(name), *size);
  }
  size_t first = 0;
  while (first < kept.size() && (kept.size() - first + kept_events > limits_.max_events || bytes > limits_.max_bytes)) {
    errors.push_back(fs_.Remove(Path(kept[first].first)));
    bytes -= kept[first].second;
    ++first;
  }
  names.clear();
  for (size_t i = first; i < kept.size(); ++i) names.push_back(std::move(kept[i].first));
  return base::Join(std::move(errors));
}

[[nodiscard]] std::expected<SpooledEvent, base::Error> Spool::Claim(const std::string& name) {
  if (base::Error err = CheckFolder()) return std::unexpected(err);
  std::string sending = Path(name + std::string(kSendingSuffix));
  if (base::Error err = fs_.Rename(Path(name), sending)) return std::unexpected(err);
  auto file = OpenEntry(sending, kMaxFileBytes);
  std::string text;
  base::Error err = file ? LockClaim(**file) : file.error();
  if (!err) err = base::ReadAll(**file, text);
  std::optional<SpooledEvent> event;
  if (!err) event = Decode(text);
  if (err || !event) {
    if (file) (*file)->Close().IgnoreError();
    if (err) {
      // Left for a later run to try again, unless it was no event and is gone.
      fs_.Rename(sending, Path(name)).IgnoreError();
      return std::unexpected(err);
    }
    fs_.Remove(sending).IgnoreError();
    return std::unexpected(base::Errorf("%s: %w", Path(name), ErrDamagedSpoolFile));
  }
  event->name = name;
  event->claim = std::move(*file);
  return std::move(*event);
}

base::Error Spool::Remove(const SpooledEvent& event) {
  return fs_.Remove(Path(event.name + std::string(kSendingSuffix)));
}

base::Error Spool::Release(const SpooledEvent& event) {
  return fs_.Rename(Path(event.name + std::string(kSendingSuffix)), Path(event.name));
}

base::Error Spool::ReleaseInterrupted() {
  if (base::Error err = CheckFolder()) return base::Is(err, base::ErrNotExist) ? base::Error() : err;
  auto all = fs_.ReadDir(dir_);
  if (!all) return all.error();
  std::vector<base::Error> errors;
  for (const std::string& name : *all) {
    if (!IsClaimedName(name)) continue;
    auto file = OpenEntry(Path(name), kMaxFileBytes);
    if (!file) continue;  // done with meanwhile, or no event and removed
    // Renamed while this run holds the lock, so that no sender can have come back to it.
    base::Error locked = LockClaim(**file);
    if (!base::Is(locked, base::ErrLockHeld)) {
      errors.push_back(fs_.Rename(Path(name), Path(name.substr(0, name.size() - kSendingSuffix.size()))));
    }
    (*file)->Close().IgnoreError();
  }
  return base::Join(std::move(errors));
}

base::Error Spool::HoldUntil(std::chrono::system_clock::time_point until) {
  if (base::Error err = MakeFolder()) return err;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until.time_since_epoch()).count();
  return WriteAtomically(kHoldName, base::Sprintf("%d\n", static_cast<long long>(seconds)));
}

bool Spool::Held() {
  if (CheckFolder()) return false;
  auto text = ReadEntry(Path(kHoldName), kMaxHoldBytes);
  if (!text) return false;
  std::string_view digits(*text);
  if (digits.ends_with('\n')) digits.remove_suffix(1);
  std::optional<int64_t> until = ParseInt(digits);
  if (!until) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count() < *until;
}

}  // namespace sentry
