#include "dropslot/queue_writer.h"

#include "base/format.h"
#include "base/io.h"
#include "base/path.h"
#include "dropslot/interrupted_append.h"
#include "dropslot/queue_files.h"
#include "fgw/io.h"

namespace dropslot {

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
    return {};
  }
  return RecountIfInterrupted();
}

base::Error QueueWriter::RecountIfInterrupted() {
  auto info = file_->Stat();
  if (!info) return base::Errorf("failed to open log file: %w", info.error());
  if (mayHoldUncounted(*info, durable_)) {
    auto frames = recountFrames(fs_, *file_);
    if (!frames) return base::Errorf("failed to recover log file: %w", frames.error());
    count_ = *frames;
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
  return {};
}

base::Error QueueWriter::Append(const std::function<base::Error()>& write) {
  base::Error err = appendOrRollBack(*file_, write);
  file_->Close().IgnoreError();
  file_.reset();
  if (err) return base::Errorf("failed to write to log file: %w", err);
  return {};
}

base::Error QueueWriter::WriteOne(std::span<char> frame) {
  if (base::Error err = Append([&] { return fgw::WriteFqueueFrame(*file_, frame); })) return err;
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
  base::Error err = Append([&] {
    base::IoResult r = file_->Write(frames_);
    if (r.err) return r.err;
    return r.n == frames_.size() ? base::Error() : base::ErrUnexpectedEOF;
  });
  if (err) return err;
  frames_.clear();
  durable_ = current();
  counted_ = true;
  return {};
}

}  // namespace dropslot
