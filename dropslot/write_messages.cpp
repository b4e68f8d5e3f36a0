#include "dropslot/write_messages.h"

#include <atomic>
#include <map>
#include <new>

#include "base/format.h"
#include "base/io.h"
#include "base/path.h"
#include "dropslot/meta_update.h"
#include "dropslot/out_of_memory.h"
#include "dropslot/queue_files.h"
#include "dropslot/task_pool.h"
#include "fgw/io.h"

namespace dropslot {
namespace {

// One group's progress: the file being filled and the entry that describes what is on disk.
class GroupWriter {
 public:
  GroupWriter(base::FileSystem& fs, const std::string& dir, std::string_view producer, std::string_view method,
              const MetaEntry& recorded)
      : fs_(fs), dir_(dir), producer_(producer), method_(method), durable_(recorded) {}

  base::Error Open() {
    if (!durable_.FileName.empty() && durable_.ObjectsInFile < kMaxObjectsInFile) {
      auto opened = openRecordedQueueFile(fs_, dir_, durable_.FileName);
      if (!opened) return opened.error();
      file_ = std::move(opened->file);
      file_name_ = durable_.FileName;
      count_ = durable_.ObjectsInFile;
      created_ = durable_.CreationTime;
      if (opened->repaired) {
        count_ = 0;
        created_ = nowUnix();
        durable_ = current();  // the file on disk is empty now
      }
      return {};
    }
    return StartNewFile();
  }

  base::Error StartNewFile() {
    auto file = createQueueFile(fs_, dir_, producer_, method_);
    if (!file) return file.error();
    file_ = std::move(*file);
    file_name_ = base::BaseName(file_->Path());
    count_ = 0;
    created_ = nowUnix();
    return {};
  }

  base::Error Collect(const InputMessage& message) {
    // The payload is made in place in the frame that will hold it.
    const size_t begin = fgw::BeginFqueueFrame(frames_);
    if (base::Error err = appendPayload(frames_, message)) {
      frames_.resize(begin);
      return base::Errorf("failed to marshal message: %w", err);
    }
    if (base::Error err = fgw::EndFqueueFrame(frames_, begin)) return base::Errorf("failed to collect data: %w", err);
    ++count_;
    return {};
  }

  bool Full() const { return count_ >= kMaxObjectsInFile; }

  // Hands the collected frames to the file in one write and closes it.
  base::Error Flush() {
    base::Error err = appendOrRollBack(*file_, [&] {
      base::IoResult r = file_->Write(frames_);
      if (r.err) return r.err;
      return r.n == frames_.size() ? base::Error() : base::ErrUnexpectedEOF;
    });
    file_->Close().IgnoreError();
    file_.reset();
    if (err) return base::Errorf("failed to write to log file: %w", err);
    frames_.clear();
    durable_ = current();
    return {};
  }

  // What the index records for this group once its writes are done.
  const MetaEntry& durable() const { return durable_; }

  // Gives back the memory of frames that will not be written, after an allocation failed.
  void DropFrames() { std::string().swap(frames_); }

 private:
  MetaEntry current() const { return MetaEntry{file_name_, count_, created_}; }

  base::FileSystem& fs_;
  const std::string& dir_;
  std::string_view producer_, method_;
  MetaEntry durable_;
  std::unique_ptr<base::File> file_;
  std::string file_name_;
  int64_t count_ = 0;
  int64_t created_ = 0;
  std::string frames_;
};

struct Group {
  std::string key;
  std::string_view method;
  std::vector<const InputMessage*> messages;
};

std::vector<Group> groupByMethod(const std::vector<InputMessage>& messages, std::string_view producer) {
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
  GroupResult result;
  size_t finished = 0;  // the order in which the groups ended
};

base::Error writeGroup(GroupWriter& writer, const std::vector<const InputMessage*>& messages) {
  if (base::Error err = writer.Open()) return err;
  for (size_t i = 0; i < messages.size(); ++i) {
    const bool last = i + 1 == messages.size();
    base::Error err = writer.Collect(*messages[i]);
    if (!err && (writer.Full() || last)) {
      err = writer.Flush();
      if (!err && !last) err = writer.StartNewFile();
    }
    if (err) return err;
  }
  return {};
}

}  // namespace

GroupResult processMessageGroup(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                                std::string_view method, const std::vector<const InputMessage*>& messages,
                                const MetaEntry& recorded) {
  GroupWriter writer(fs, dir, producer, method, recorded);
  base::Error err;
  try {
    err = writeGroup(writer, messages);
  } catch (const std::bad_alloc&) {
    writer.DropFrames();
    err = ErrOutOfMemory;
  }
  return {writer.durable(), err};
}

base::Error WriteMessages(base::FileSystem& fs, const std::string& dir, std::string_view producer,
                          std::span<char> input) {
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
  std::atomic<size_t> finished{0};
  runTasks(groups.size(), [&](size_t i) {
    const Group& group = groups[i];
    auto recorded = meta.Files.find(group.key);
    const MetaEntry none;
    try {
      slots[i].result = processMessageGroup(fs, dir, producer, group.method, group.messages,
                                            recorded == meta.Files.end() ? none : recorded->second);
    } catch (const std::bad_alloc&) {  // before the group wrote anything, or while it reported
      slots[i].result = GroupResult{MetaEntry{}, ErrOutOfMemory};
    }
    slots[i].finished = finished.fetch_add(1);
  });

  // The first group to fail names the error; every group's entry records what it got onto
  // the disk, so that no count falls behind its file.
  const Slot* first = nullptr;
  for (size_t i = 0; i < groups.size(); ++i) {
    const GroupResult& r = slots[i].result;
    if (r.err && (first == nullptr || slots[i].finished < first->finished)) first = &slots[i];
    if (!r.err || !r.entry.FileName.empty()) meta.Files[groups[i].key] = r.entry;
  }
  base::Error saved = update->Commit();
  return first ? first->result.err : saved;
}

}  // namespace dropslot
