#include "dropslot/batch_write.h"

#include <atomic>
#include <new>

#include "base/format.h"
#include "dropslot/interrupted_append.h"
#include "dropslot/meta_update.h"
#include "dropslot/out_of_memory.h"
#include "dropslot/queue_writer.h"
#include "dropslot/task_pool.h"

namespace dropslot {
namespace {

// Groups beyond this many take turns on the threads there are. Hundreds of threads would gain
// nothing on the processors there are, and their stacks would take the address space that a
// limit on it leaves for the records, so that an allocation fails at whatever moment the
// threads happen to be alive together.
constexpr size_t kMaxGroupThreads = 16;

// written counts the messages from the first-th on that reached the file.
base::Error writeGroup(QueueWriter& writer, const Batch& batch, const BatchGroup& group, size_t first,
                       size_t& written) {
  if (base::Error err = writer.Open()) return err;
  const size_t end = group.records.size();
  for (size_t i = first; i < end; ++i) {
    const bool last = i + 1 == end;
    if (auto failed = group.failures.find(i); failed != group.failures.end()) return failed->second;
    writer.Collect(batch.frame(group.records[i]));
    if (writer.Full() || last) {
      base::Error err = writer.Flush();
      if (!err) written = i + 1 - first;
      if (!err && !last) err = writer.StartNewFile();
      if (err) return err;
    }
  }
  return {};
}

}  // namespace

const GroupSlot* firstFailed(const std::vector<GroupSlot>& slots) {
  const GroupSlot* first = nullptr;
  for (const GroupSlot& slot : slots) {
    if (slot.result.err && (first == nullptr || slot.finished < first->finished)) first = &slot;
  }
  return first;
}

GroupResult processMessageGroup(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                                const Batch& batch, const BatchGroup& group, size_t first, const MetaEntry& recorded) {
  QueueWriter writer = QueueWriter::ForBatch(fs, dir, std::string(producer), group.method, recorded);
  base::Error err;
  size_t written = 0;
  try {
    err = writeGroup(writer, batch, group, first, written);
  } catch (const std::bad_alloc&) {
    writer.DropFrames();
    err = ErrOutOfMemory;
  }
  return {writer.durable(), writer.counted(), writer.madeFile(), written, err};
}

base::Error WriteMessages(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                          base::BigBuffer& input) {
  auto batch = decodeBatch(input);
  input = base::BigBuffer();  // what is left of the text, no longer needed
  if (!batch) return base::Errorf("failed to unmarshal JSON into messages: %w", batch.error());

  auto update = MetaUpdate::Begin(fs, dir);
  if (!update) return update.error();
  MetaFile& meta = update->table();

  const std::vector<BatchGroup>& groups = batch->groups;
  std::vector<std::string> keys;
  for (const BatchGroup& group : groups) keys.push_back(metaKey(producer, group.method));
  if (base::Error err = update->Prepare(keys)) return err;
  std::vector<GroupSlot> slots(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    auto recorded = meta.Files.find(keys[i]);
    if (recorded != meta.Files.end()) slots[i].result.entry = recorded->second;
  }
  std::atomic<size_t> finished{0};
  runTasks(
      groups.size(),
      [&](size_t i) {
        GroupSlot& slot = slots[i];
        // A group run again after its memory ran out goes on from what it got onto the disk.
        try {
          GroupResult result =
              processMessageGroup(fs, dir, producer, *batch, groups[i], slot.written, slot.result.entry);
          slot.written += result.written;
          const bool made_file = slot.result.made_file || result.made_file;
          slot.result = std::move(result);
          slot.result.made_file = made_file;
        } catch (const std::bad_alloc&) {  // before the group wrote anything
          slot.result.err = ErrOutOfMemory;
        }
        slot.finished = finished.fetch_add(1);
        return base::Is(slot.result.err, ErrOutOfMemory) ? TaskEnd::kOutOfMemory : TaskEnd::kDone;
      },
      kMaxGroupThreads);

  // The first group to fail names the error; every group's entry records what it got onto
  // the disk, so that no count falls behind its file.
  const GroupSlot* first = firstFailed(slots);
  for (size_t i = 0; i < groups.size(); ++i) {
    const GroupResult& r = slots[i].result;
    if (!r.err || !r.entry.FileName.empty()) meta.Files[keys[i]] = r.entry;
  }
  bool files_made = false;
  for (const GroupSlot& slot : slots) files_made = files_made || slot.result.made_file;
  base::Error saved = update->Commit(files_made);
  if (!saved) {
    for (const GroupSlot& slot : slots) {
      if (slot.result.counted) markCounted(fs, dir, slot.result.entry);
    }
  }
  return first ? first->result.err : saved;
}

}  // namespace dropslot
