#include "dropslot/meta_update.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "base/format.h"
#include "base/io.h"
#include "base/path.h"
#include "dropslot/queue_files.h"

namespace dropslot {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t decimalWidth(int64_t n) { return std::to_string(n).size(); }

// Whether after can be written over before in place: only digits of numbers may differ, since
// a digit inside a string (a file name) torn half old, half new could name a file that was
// never there. Both begin outside any string.
bool digitsOnlyDiffer(std::string_view before, std::string_view after) {
  if (after.size() != before.size()) return false;
  bool in_string = false;
  for (size_t i = 0; i < after.size(); ++i) {
    const char c = before[i];
    if (after[i] != c && (in_string || !isDigit(after[i]) || !isDigit(c))) return false;
    if (in_string && c == '\\') {
      if (++i < after.size() && after[i] != before[i]) return false;
    } else if (c == '"') {
      in_string = !in_string;
    }
  }
  return true;
}

// Copies the bytes of from between begin and end to out, a piece at a time.
base::Error copyRange(base::File& from, size_t begin, size_t end, base::Writer& out) {
  if (auto at = from.Seek(static_cast<int64_t>(begin), base::Whence::kStart); !at) return at.error();
  std::string piece(std::min(end - begin, size_t{64} << 10), '\0');
  for (size_t left = end - begin; left > 0;) {
    const std::span<char> part(piece.data(), std::min(left, piece.size()));
    base::IoResult r = base::ReadFull(from, part);
    if (base::Is(r.err, base::ErrEOF)) r.err = base::ErrUnexpectedEOF;  // cut short since it was read
    if (r.err) return r.err;
    if (base::Error err = base::WriteAll(out, std::string_view(part.data(), part.size()))) return err;
    left -= part.size();
  }
  return {};
}

}  // namespace

base::Error MetaUpdate::Open() {
  // Opened as the queue files are: whoever may write in a shared directory could have put a
  // link there, and a root run would then rewrite whatever it leads to, or a FIFO, which
  // would block. Such a thing holds no index of the gateway's: the table starts empty, and
  // the commit replaces it, link and all, by the rename.
  const std::string path = base::JoinPath(dir_, kMetaFileName);
  auto file = fs_->OpenFile(path, base::kReadWrite | base::kCreate | base::kRegularOnly, 0644);
  if (!file && base::Is(file.error(), base::ErrNotRegular)) {
    // No rename replaces a directory: found only at the commit, it would fail a write whose
    // records are already stored, and the producer's retry would store them again.
    auto info = fs_->Lstat(path);
    if (info && info->is_dir) return base::Errorf("failed to open meta file: %w", base::PathError("open", path, EISDIR));
    return {};
  }
  if (!file) return base::Errorf("failed to open meta file: %w", file.error());
  file_ = std::move(*file);
  return {};
}

base::Error MetaUpdate::LoadTable() {
  if (file_ == nullptr) return {};
  if (base::Error err = readMetaText(*file_, loaded_)) return err;
  auto table = parseMeta(loaded_);
  if (!table) return table.error();
  table_ = std::move(*table);
  return {};
}

[[nodiscard]] std::expected<MetaUpdate, base::Error> MetaUpdate::Begin(base::FileSystem& fs, const std::string& dir) {
  MetaUpdate update(fs, dir);
  if (base::Error err = update.Open()) return std::unexpected(err);
  if (base::Error err = update.LoadTable()) return std::unexpected(err);
  return update;
}

[[nodiscard]] std::expected<MetaUpdate, base::Error> MetaUpdate::BeginForKey(base::FileSystem& fs,
                                                                             const std::string& dir,
                                                                             const std::string& key) {
  MetaUpdate update(fs, dir);
  if (base::Error err = update.Open()) return std::unexpected(err);
  if (update.file_ != nullptr) {
    auto splice = findMetaEntry(*update.file_, key);
    if (!splice) return std::unexpected(base::Errorf("failed to parse meta file: %w", splice.error()));
    update.splice_ = std::move(*splice);
  }
  if (!update.splice_) {
    if (update.file_ != nullptr) {
      if (auto at = update.file_->Seek(0, base::Whence::kStart); !at) {
        return std::unexpected(base::Errorf("failed to seek meta file: %w", at.error()));
      }
    }
    if (base::Error err = update.LoadTable()) return std::unexpected(err);
    return update;
  }
  update.key_ = key;
  if (update.splice_->entry) update.table_.Files.emplace(key, *update.splice_->entry);
  return update;
}

base::Error MetaUpdate::Prepare(const std::vector<std::string>& keys) {
  size_t room = 0;
  if (splice_ && keys.size() == 1 && keys[0] == key_) {
    const size_t longest = metaSpliceText(*splice_, key_, longestMetaEntry(key_)).size();
    room = splice_->size - (splice_->end - splice_->begin) + longest;
  } else {
    if (splice_) {
      if (base::Error err = DecodeAll()) return err;
    }
    room = metaRoom(table_, keys);
  }
  auto pending = PendingMeta::Prepare(*fs_, dir_, room);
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
  if (pending_) return {};
  if (splice_ && SpliceHoldsTable()) {
    if (digitsOnlyDiffer(splice_->text, metaSpliceText(*splice_, key_, table_.Files.begin()->second))) return {};
    return Prepare({key_});
  }
  if (!splice_ && file_ != nullptr && digitsOnlyDiffer(loaded_, encodeMeta(table_))) return {};
  return Prepare({});
}

base::Error MetaUpdate::Commit(bool files_made) {
  const bool index_was_empty = splice_ ? splice_->size == 0 : loaded_.empty();
  if (splice_ && !SpliceHoldsTable()) {
    if (base::Error err = DecodeAll()) return err;
  }
  bool replaced = false;
  if (base::Error err = WriteTable(replaced)) return err;
  // The names of new files, meta.json's replacement among them, reach the disk with the
  // directory.
  if (!files_made && !replaced) return {};
  if (base::Error err = fs_->SyncDir(dir_)) return base::Errorf("failed to sync gateway directory: %w", err);
  // An index that was empty may be the first in a directory this run made: its name in the
  // folder above is synced too. That folder is not the gateway's, and one that may not be
  // read (mode 0711, say) was there before; its sync is left out then.
  if (index_was_empty) fs_->SyncDir(base::DirName(dir_)).IgnoreError();
  return {};
}

base::Error MetaUpdate::WriteTable(bool& replaced) {
  if (splice_) {
    const std::string entry = metaSpliceText(*splice_, key_, table_.Files.begin()->second);
    if (digitsOnlyDiffer(splice_->text, entry)) {
      pending_.reset();  // its temporary file goes
      return RewriteInPlace(splice_->begin, entry);
    }
    replaced = true;
    return CommitText([&](base::Writer& out) {
      if (base::Error err = copyRange(*file_, 0, splice_->begin, out)) return err;
      if (base::Error err = base::WriteAll(out, entry)) return err;
      return copyRange(*file_, splice_->end, splice_->size, out);
    });
  }
  const std::string text = encodeMeta(table_);
  if (file_ != nullptr && digitsOnlyDiffer(loaded_, text)) {
    pending_.reset();  // its temporary file goes
    return RewriteInPlace(0, text);
  }
  replaced = true;
  return CommitText([&](base::Writer& out) { return base::WriteAll(out, text); });
}

bool MetaUpdate::SpliceHoldsTable() const { return table_.Files.size() == 1 && table_.Files.begin()->first == key_; }

// A table that came to hold more than the one entry, or lost it, is written the whole way.
base::Error MetaUpdate::DecodeAll() {
  MetaFile changed = std::move(table_);
  if (auto at = file_->Seek(0, base::Whence::kStart); !at) {
    return base::Errorf("failed to seek meta file: %w", at.error());
  }
  if (base::Error err = LoadTable()) return err;
  table_.Files.erase(key_);  // what the caller left of it is in changed
  for (auto& [key, entry] : changed.Files) table_.Files[key] = std::move(entry);
  splice_.reset();
  return {};
}

base::Error MetaUpdate::CommitText(const std::function<base::Error(base::Writer&)>& write) {
  // A write that was to change only digits changed more (a repair): no room was reserved.
  if (!pending_) {
    auto pending = PendingMeta::Prepare(*fs_, dir_, 0);
    if (!pending) return pending.error();
    pending_.emplace(std::move(*pending));
  }
  base::Error err = pending_->Commit(write);
  pending_.reset();
  return err;
}

base::Error MetaUpdate::RewriteInPlace(size_t offset, std::string_view text) {
  if (auto at = file_->Seek(static_cast<int64_t>(offset), base::Whence::kStart); !at)
    return base::Errorf("failed to seek meta file: %w", at.error());
  if (base::Error err = base::WriteAll(*file_, text)) return base::Errorf("failed to write meta file: %w", err);
  if (base::Error err = file_->Sync()) return base::Errorf("failed to sync meta file: %w", err);
  return {};
}

}  // namespace dropslot
