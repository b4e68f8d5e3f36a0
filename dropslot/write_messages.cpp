#include "dropslot/write_messages.h"

#include <atomic>
#include <map>
#include <new>
#include <span>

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

struct Group {
  std::string key;
  std::string_view method;
  std::vector<const InputMessage*> messages;
};

std::vector<Group> groupByMethod(std::span<const InputMessage> messages, std::string_view producer) {
  std::map<std::string_view, size_t> index;
  std::vector<Group> groups;
  for (const InputMessage& m : messages) {
    auto [it, fresh] = index.try_emplace(m.Method, groups.size());
    if (fresh) groups.push_back(Group{metaKey(producer, m.Method), m.Method, {}});
    groups[it->second].messages.push_back(&m);
  }
  return groups;
}

// Where a group's task leaves its result: each has a slot of its own, made before the tasks
// start, so that reporting needs no memory that may have run out.
struct Slot {
  GroupResult result;   // entry: the recorded one until the group's task has run
  size_t written = 0;   // of the group's messages, in every run of its task
  size_t finished = 0;  // the order in which the groups ended
};

// written counts the messages that reached the file.
base::Error writeGroup(QueueWriter& writer, std::span<const InputMessage* const> messages, size_t& written) {
  if (base::Error err = writer.Open()) return err;
  for (size_t i = 0; i < messages.size(); ++i) {
    const bool last = i + 1 == messages.size();
    base::Error err = writer.Collect(*messages[i]);
    if (!err && (writer.Full() || last)) {
      err = writer.Flush();
      if (!err) written = i + 1;
      if (!err && !last) err = writer.StartNewFile();
    }
    if (err) return err;
  }
  return {};
}

}  // namespace

GroupResult processMessageGroup(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                                std::string_view method, std::span<const InputMessage* const> messages,
                                const MetaEntry& recorded) {
  // An entry without a file name starts a new file.
  QueueWriter writer(fs, dir, producer, method, recorded, !recorded.FileName.empty());
  base::Error err;
  size_t written = 0;
  try {
    err = writeGroup(writer, messages, written);
  } catch (const std::bad_alloc&) {
    writer.DropFrames();
    err = ErrOutOfMemory;
  }
  return {writer.durable(), writer.counted(), written, err};
}

base::Error WriteMessages(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                          base::BigBuffer& input) {
  auto batch = decodeBatch(input);
  if (!batch) return base::Errorf("failed to unmarshal JSON into messages: %w", batch.error());

  auto update = MetaUpdate::Begin(fs, dir);
  if (!update) return update.error();
  MetaFile& meta = update->table();

  std::vector<Group> groups = groupByMethod(batch->messages, producer);
  std::vector<std::string> keys;
  for (const Group& group : groups) keys.push_back(group.key);
  if (base::Error err = update->Prepare(keys)) return err;
  std::vector<Slot> slots(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    auto recorded = meta.Files.find(groups[i].key);
    if (recorded != meta.Files.end()) slots[i].result.entry = recorded->second;
  }
  std::atomic<size_t> finished{0};
  runTasks(groups.size(), [&](size_t i) {
    Slot& slot = slots[i];
    // A group run again after its memory ran out goes on from what it got onto the disk.
    try {
      GroupResult result = processMessageGroup(fs, dir, producer, groups[i].method,
                                               std::span(groups[i].messages).subspan(slot.written), slot.result.entry);
      slot.written += result.written;
      slot.result = std::move(result);
    } catch (const std::bad_alloc&) {  // before the group wrote anything
      slot.result.err = ErrOutOfMemory;
    }
    slot.finished = finished.fetch_add(1);
    return base::Is(slot.result.err, ErrOutOfMemory) ? TaskEnd::kOutOfMemory : TaskEnd::kDone;
  }, kMaxGroupThreads);

  // The first group to fail names the error; every group's entry records what it got onto
  // the disk, so that no count falls behind its file.
  const Slot* first = nullptr;
  for (size_t i = 0; i < groups.size(); ++i) {
    const GroupResult& r = slots[i].result;
    if (r.err && (first == nullptr || slots[i].finished < first->finished)) first = &slots[i];
    if (!r.err || !r.entry.FileName.empty()) meta.Files[groups[i].key] = r.entry;
  }
  base::Error saved = update->Commit();
  if (!saved) {
    for (const Slot& slot : slots) {
      if (slot.result.counted) markCounted(fs, dir, slot.result.entry);
    }
  }
  return first ? first->result.err : saved;
}

}  // namespace dropslot
