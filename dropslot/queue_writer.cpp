#include "dropslot/queue_writer.h"

#include "base/format.h"
#include "base/io.h"
#include "base/path.h"
#include "dropslot/interrupted_append.h"
#include "dropslot/queue_files.h"
#include "fgw/io.h"

namespace dropslot {
namespace {

// Gives what a write cut short left over to the file again, so that a full disk is reported
// as such ("no space left on device") rather than as a short count.
class WholeWrites : public base::Writer {
 public:
  explicit WholeWrites(base::File& file) : file_(file) {}
  base::IoResult Write(std::string_view data) override {
    base::Error err = base::WriteAll(file_, data);
    return {err ? 0 : data.size(), err};
  }

 private:
  base::File& file_;
};

}  // namespace

base::Error QueueWriter::Open() {
  const MetaEntry recorded = durable_;
  if (!reuse_ || recorded.ObjectsInFile >= kMaxObjectsInFile) return StartNewFile();
  auto opened = openRecordedQueueFile(fs_, dir_, recorded.FileName);
  if (!opened) return opened.error();
  file_ = std::move(opened->file);
  file_name_ = recorded.FileName;
  count_ = recorded.ObjectsInFile;
  created_ = recorded.CreationTime;
  if (opened->repaired) {
    count_ = 0;
    created_ = nowUnix();
    durable_ = current();  // the file on disk is empty now
    counted_ = true;
    made_file_ = true;
    return {};
  }
  return RecountIfInterrupted();
}

base::Error QueueWriter::RecountIfInterrupted() {
  auto info = file_->Stat();
  if (!info) return base::Errorf("failed to open log file: %w", info.error());
  if (mayHoldUncounted(*info, durable_) || shorterThanCounted(info->size, durable_)) {
    auto found = recountFrames(fs_, *file_);
    if (!found) return base::Errorf("failed to recover log file: %w", found.error());
    if (found->damaged) {
      // Whatever follows the damage may be whole records: the file keeps every byte.
      file_.reset();
      return StartNewFile();
    }
    count_ = found->frames;
    durable_ = current();
  }
  counted_ = true;
  if (!Full()) return {};
  file_.reset();
  return StartNewFile();
}

base::Error QueueWriter::StartNewFile() {
  auto file = createQueueFile(fs_, dir_, producer_, method_);
  if (!file) return file.error();
  file_ = std::move(*file);
  file_name_ = base::BaseName(file_->Path());
  count_ = 0;
  created_ = nowUnix();
  // The index is to name the new file even before a record reaches it: a group gone on with
  // after a failure then fills it rather than leave it empty, named by no entry.
  durable_ = current();
  counted_ = true;
  made_file_ = true;
  return {};
}

base::Error QueueWriter::Append(const std::function<base::Error()>& write) {
  base::Error err = appendOrRollBack(*file_, [&] {
    if (base::Error failed = write()) return base::Errorf("failed to write to log file: %w", failed);
    // What the index is to count must be on stable storage before the index says so: else
    // a power loss leaves a count, or zeros, where the records were.
    if (base::Error failed = file_->Sync()) return base::Errorf("failed to sync log file: %w", failed);
    return base::Error();
  });
  file_->Close().IgnoreError();
  file_.reset();
  return err;
}

base::Error QueueWriter::WriteOne(std::span<char> frame) {
  if (base::Error err = Append([&] {
        WholeWrites whole(*file_);
        return fgw::WriteFqueueFrame(whole, frame);
      })) {
    return err;
  }
  ++count_;
  durable_ = current();
  counted_ = true;
  return {};
}

void QueueWriter::Collect(std::string_view frame) {
  frames_ += frame;
  ++count_;
}

bool QueueWriter::Full() const { return count_ >= kMaxObjectsInFile; }

base::Error QueueWriter::Flush() {
  base::Error err = Append([&] { return base::WriteAll(*file_, frames_); });
  if (err) return err;
  frames_.clear();
  durable_ = current();
  counted_ = true;
  return {};
}

}  // namespace dropslot
