// One update of the index under the directory lock, shared by the single and the batch write:
// Begin loads meta.json, Prepare readies the commit before any queue file changes, Commit
// writes the table.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "dropslot/meta.h"
#include "dropslot/meta_splice.h"

namespace dropslot {

class MetaUpdate {
 public:
  // Opens meta.json in dir (created when absent) and loads it. A meta.json that is no regular
  // file (a link, a FIFO) is neither read nor written through: the table starts empty.
  [[nodiscard]] static std::expected<MetaUpdate, base::Error> Begin(base::FileSystem& fs, const std::string& dir);
  // Begin for a write that changes the entry of key alone. When meta.json is the gateway's own
  // text, only that entry is read into the table (which then holds it alone, or nothing) and
  // only its text is written back, so that the cost of a write does not grow with the index;
  // otherwise the whole table is, as Begin does. A table that comes to hold other keys is
  // read whole then, and written whole.
  [[nodiscard]] static std::expected<MetaUpdate, base::Error> BeginForKey(base::FileSystem& fs, const std::string& dir,
                                                                          const std::string& key);

  MetaFile& table() { return table_; }

  // Makes the replacement file, with room for the table once each of keys has an entry, so
  // that a full disk fails the write while it has changed nothing.
  base::Error Prepare(const std::vector<std::string>& keys);

  // Prepare for a write that adds one record under key. When the entry's count keeps its
  // width, the commit is to change only its digits in place and needs no replacement file.
  base::Error PrepareOneRecord(const std::string& key);

  // Makes the replacement file, unless one is made or the table as it stands now can be
  // committed in place: called once the queue files are open, before a record is written,
  // so that a commit that turned out to need a replacement cannot fail after the write.
  base::Error PrepareReplacement();

  // Writes the table and syncs it to stable storage. When it differs from the loaded text
  // only in digits of numbers at the same places, they are overwritten in place: whatever
  // part of that write a crash or a failure lets through, the file still parses and each
  // count is its old or its new value. Any other change replaces meta.json in one rename, so
  // that no run can leave a half-written index. The directory is synced after a rename, and
  // when files_made says that the writers created or replaced a queue file.
  base::Error Commit(bool files_made);

 private:
  MetaUpdate(base::FileSystem& fs, std::string dir) : fs_(&fs), dir_(std::move(dir)) {}
  [[nodiscard]] base::Error Open();
  [[nodiscard]] base::Error LoadTable();
  base::Error RewriteInPlace(size_t offset, std::string_view text);
  base::Error DecodeAll();
  bool SpliceHoldsTable() const;
  // Writes the table in place where only digits change, else by a replacement (replaced).
  base::Error WriteTable(bool& replaced);
  base::Error CommitText(const std::function<base::Error(base::Writer&)>& write);

  base::FileSystem* fs_;
  std::string dir_;
  std::unique_ptr<base::File> file_;  // meta.json as loaded; nullptr when it is no regular file
  std::string loaded_;                // its text, when the whole table was read
  MetaFile table_;
  // Where the one entry of a BeginForKey stands in meta.json, when the table holds only it.
  std::optional<MetaSplice> splice_;
  std::string key_;
  std::optional<PendingMeta> pending_;
};

}  // namespace dropslot
