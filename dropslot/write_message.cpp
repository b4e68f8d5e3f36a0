/*
 * Appends one payload as a record to the queue file of a producer and method, and records that
 * file and its object count in the meta table. WriteMessage begins a meta update and prepares the
 * key's one record. currentFile then picks the recorded file, while it holds fewer than
 * kMaxObjectsInFile objects, or else a newly created one. The frame is appended, and the entry,
 * its count raised by one, is stored and committed. A failed append returns before Commit, so the
 * table is saved only after a record reached the file.
 */
#include "dropslot/write_message.h"

#include <array>

#include "base/format.h"
#include "base/path.h"
#include "dropslot/meta.h"
#include "dropslot/meta_update.h"
#include "dropslot/queue_files.h"
#include "fgw/io.h"

namespace dropslot {
namespace {

// Frames of payloads up to 1018 bytes are assembled here without an allocation.
std::array<char, 1024> scratch;

// The file the record goes to, and the entry updated to name it.
std::expected<std::unique_ptr<base::File>, base::Error> currentFile(base::FileSystem& fs, const std::string& dir,
                                                                    std::string_view producer, std::string_view method,
                                                                    const MetaEntry* recorded, MetaEntry& entry) {
  const int64_t now = nowUnix();
  // No recorded entry, or a recorded file already at kMaxObjectsInFile objects, leads to a new
  // file instead.
  if (recorded != nullptr && recorded->ObjectsInFile < kMaxObjectsInFile) {
    auto opened = openRecordedQueueFile(fs, dir, recorded->FileName);
    if (!opened) return std::unexpected(opened.error());
    entry = *recorded;
    // A repaired file keeps its name but starts its count again at zero, stamped with the current
    // time.
    if (opened->repaired) entry = MetaEntry{recorded->FileName, 0, now};
    return std::move(opened->file);
  }
  auto file = createQueueFile(fs, dir, producer, method);
  if (!file) return file;
  entry = MetaEntry{base::BaseName((*file)->Path()), 0, nowUnix()};
  return file;
}

}  // namespace

base::Error WriteMessage(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                         std::string_view method, std::string_view payload) {
  auto update = MetaUpdate::Begin(fs, dir);
  if (!update) return update.error();
  MetaFile& meta = update->table();

  const std::string key = metaKey(producer, method);
  if (base::Error err = update->PrepareOneRecord(key)) return err;
  auto recorded = meta.Files.find(key);
  MetaEntry entry;
  auto file = currentFile(fs, dir, producer, method, recorded == meta.Files.end() ? nullptr : &recorded->second,
                          entry);
  if (!file) return file.error();

  // The file is closed whether or not the append succeeded, and any close error is dropped.
  base::Error err = appendOrRollBack(**file, [&] { return fgw::WriteFqueueData(**file, scratch, payload); });
  (*file)->Close().IgnoreError();
  if (err) return base::Errorf("failed to write to log file: %w", err);

  // Counting happens only after a successful append, so the entry's count follows the records
  // written.
  entry.ObjectsInFile += 1;
  meta.Files[key] = entry;
  return update->Commit();
}

}  // namespace dropslot
