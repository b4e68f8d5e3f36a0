#include "dropslot/meta_update.h"

#include <cerrno>

#include "base/format.h"
#include "base/io.h"
#include "base/path.h"
#include "dropslot/queue_files.h"

namespace dropslot {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t decimalWidth(int64_t n) { return std::to_string(n).size(); }

}  // namespace

[[nodiscard]] std::expected<MetaUpdate, base::Error> MetaUpdate::Begin(base::FileSystem& fs, const std::string& dir) {
  MetaUpdate update(fs, dir);
  // Opened as the queue files are: whoever may write in a shared directory could have put a
  // link there, and a root run would then rewrite whatever it leads to, or a FIFO, which
  // would block. Such a thing holds no index of the gateway's: the table starts empty, and
  // the commit replaces it, link and all, by the rename.
  const std::string path = base::JoinPath(dir, kMetaFileName);
  auto file = fs.OpenFile(path, base::kReadWrite | base::kCreate | base::kRegularOnly, 0644);
  if (!file && base::Is(file.error(), base::ErrNotRegular)) {
    // No rename replaces a directory: found only at the commit, it would fail a write whose
    // records are already stored, and the producer's retry would store them again.
    auto info = fs.Lstat(path);
    if (info && info->is_dir) {
      return std::unexpected(base::Errorf("failed to open meta file: %w", base::PathError("open", path, EISDIR)));
    }
    return update;
  }
  if (!file) return std::unexpected(base::Errorf("failed to open meta file: %w", file.error()));
  update.file_ = std::move(*file);
  auto table = loadMeta(*update.file_, update.loaded_);
  if (!table) return std::unexpected(table.error());
  update.table_ = std::move(*table);
  return update;
}

base::Error MetaUpdate::Prepare(const std::vector<std::string>& keys) {
  auto pending = PendingMeta::Prepare(*fs_, dir_, metaRoom(table_, keys));
  if (!pending) return pending.error();
  pending_.emplace(std::move(*pending));
  return {};
}

base::Error MetaUpdate::PrepareOneRecord(const std::string& key) {
  auto entry = table_.Files.find(key);
  if (entry != table_.Files.end() && entry->second.ObjectsInFile >= 0 &&
      entry->second.ObjectsInFile < kMaxObjectsInFile &&
      decimalWidth(entry->second.ObjectsInFile + 1) == decimalWidth(entry->second.ObjectsInFile)) {
    return {};  // should the commit need a replacement after all, it makes one then
  }
  return Prepare({key});
}

base::Error MetaUpdate::PrepareReplacement() {
  if (pending_ || (file_ != nullptr && CanRewriteInPlace(encodeMeta(table_)))) return {};
  return Prepare({});
}

base::Error MetaUpdate::Commit(bool files_made) {
  const std::string text = encodeMeta(table_);
  if (file_ != nullptr && CanRewriteInPlace(text)) {
    pending_.reset();  // its temporary file goes
    if (base::Error err = RewriteInPlace(text)) return err;
  } else {
    // A write that was to change only digits changed more (a repair): no room was reserved.
    base::Error err = pending_ ? pending_->Commit(table_) : saveMeta(*fs_, dir_, table_);
    pending_.reset();
    if (err) return err;
    files_made = true;
  }
  // The names of new files, meta.json's replacement among them, reach the disk with the
  // directory.
  if (!files_made) return {};
  if (base::Error err = fs_->SyncDir(dir_)) return base::Errorf("failed to sync gateway directory: %w", err);
  // An index that was empty may be the first in a directory this run made: its name in the
  // folder above is synced too. That folder is not the gateway's, and one that may not be
  // read (mode 0711, say) was there before; its sync is left out then.
  if (loaded_.empty()) fs_->SyncDir(base::DirName(dir_)).IgnoreError();
  return {};
}

// Only digits of numbers may differ: a digit inside a string (a file name) torn half old,
// half new could name a file that was never there.
bool MetaUpdate::CanRewriteInPlace(const std::string& text) const {
  if (text.size() != loaded_.size()) return false;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = loaded_[i];
    if (text[i] != c && (in_string || !isDigit(text[i]) || !isDigit(c))) return false;
    if (in_string && c == '\\') {
      if (++i < text.size() && text[i] != loaded_[i]) return false;
    } else if (c == '"') {
      in_string = !in_string;
    }
  }
  return true;
}

base::Error MetaUpdate::RewriteInPlace(const std::string& text) {
  if (auto at = file_->Seek(0, base::Whence::kStart); !at)
    return base::Errorf("failed to seek meta file: %w", at.error());
  if (base::Error err = base::WriteAll(*file_, text)) return base::Errorf("failed to write meta file: %w", err);
  if (base::Error err = file_->Sync()) return base::Errorf("failed to sync meta file: %w", err);
  return {};
}

}  // namespace dropslot
