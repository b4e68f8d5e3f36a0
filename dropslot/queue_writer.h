// The writer of one producer and method's queue files, shared by the single and the batch
// write: it takes the current file by the gateway's rule (reuse the recorded one below 1000
// records, repairing it when needed, else start a new one), appends records and keeps the
// entry that describes what is on disk.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "dropslot/meta.h"

namespace dropslot {

class QueueWriter {
 public:
  // A single message goes on with the recorded file whenever the key has an entry (recorded
  // is not null), even one without a file name, which then fails as no queue-file name.
  static QueueWriter ForMessage(base::FileSystem& fs, std::string dir, std::string producer, std::string method,
                                const MetaEntry* recorded) {
    return QueueWriter(fs, std::move(dir), std::move(producer), std::move(method),
                       recorded != nullptr ? *recorded : MetaEntry{}, recorded != nullptr);
  }
  // A batch goes on with the recorded file only when the entry names one (recorded is the
  // key's entry, an empty one when it has none): else the group starts a new file.
  static QueueWriter ForBatch(base::FileSystem& fs, std::string dir, std::string producer, std::string method,
                              const MetaEntry& recorded) {
    return QueueWriter(fs, std::move(dir), std::move(producer), std::move(method), recorded,
                       !recorded.FileName.empty());
  }

  // Takes the current file: the recorded one when it is to be reused and holds fewer than 1000
  // records (repaired when damaged, outdated or gone, and counted again with a torn tail cut
  // off when an append to it was interrupted), else a new one.
  base::Error Open();
  // Starts a new file, leaving the full one where it is.
  base::Error StartNewFile();

  // Appends one record in one write, syncs it to stable storage and closes the file. frame is the payload after
  // fgw::FrameHeaderSize bytes of room for its header (see fgw::WriteFqueueFrame).
  base::Error WriteOne(std::span<char> frame);

  // Collects the frame of a message for Flush.
  void Collect(std::string_view frame);
  bool Full() const;
  // Hands the collected frames to the file in one write, syncs it and closes it.
  base::Error Flush();
  // Gives back the memory of frames that will not be written, after an allocation failed.
  void DropFrames() { std::string().swap(frames_); }

  // What the index is to record of what is on disk: the recorded entry until a write or a
  // repair changes it.
  const MetaEntry& durable() const { return durable_; }
  // Whether durable() counts exactly what its file holds, as this writer found or made it:
  // else the file was not looked at, and may hold what the index does not count.
  bool counted() const { return counted_; }
  // Whether a file was created or replaced under its name, so that the directory changed.
  bool madeFile() const { return made_file_; }

 private:
  // reuse: whether the recorded file is to be gone on with, when it is not full.
  QueueWriter(base::FileSystem& fs, std::string dir, std::string producer, std::string method,
              const MetaEntry& recorded, bool reuse)
      : fs_(fs),
        dir_(std::move(dir)),
        producer_(std::move(producer)),
        method_(std::move(method)),
        reuse_(reuse),
        durable_(recorded) {}

  base::Error RecountIfInterrupted();
  base::Error Append(const std::function<base::Error()>& write);
  MetaEntry current() const { return MetaEntry{file_name_, count_, created_}; }

  base::FileSystem& fs_;
  const std::string dir_, producer_, method_;
  const bool reuse_;
  MetaEntry durable_;
  bool counted_ = false;
  bool made_file_ = false;
  std::unique_ptr<base::File> file_;
  std::string file_name_;
  int64_t count_ = 0;
  int64_t created_ = 0;
  std::string frames_;
};

}  // namespace dropslot
