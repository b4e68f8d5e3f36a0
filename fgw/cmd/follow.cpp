#include "fgw/cmd/follow.h"

#include "base/buffered_reader.h"
#include "base/format.h"
#include "fgw/cmd/file_watch.h"

namespace spoolpeek {
namespace {

const char* goneText(FileWatch::Event event) {
  switch (event) {
    case FileWatch::Event::kRemoved:
      return "was removed";
    case FileWatch::Event::kReplaced:
      return "was replaced by another file";
    default:
      return "was renamed";
  }
}

}  // namespace

int followRecords(Output& out, base::File& file, const std::string& path, RecordLister& lister) {
  if (file.Fd() < 0) {
    out.Diagnose(base::Sprintf("failed to follow %s: not a file of the operating system\n", path));
    return 1;
  }
  // Watched before the first read, so that nothing appended after it goes unseen.
  auto watch = FileWatch::Start(path, file.Fd());
  if (!watch) {
    out.Diagnose(base::Sprintf("failed to follow %s: %v\n", path, watch.error()));
    return 1;
  }
  std::optional<FileWatch::Event> gone;
  for (;;) {
    if (auto at = file.Seek(lister.offset(), base::Whence::kStart); !at) {
      out.Diagnose(base::Sprintf("failed to seek to offset %d: %v\n", lister.offset(), at.error()));
      return 1;
    }
    base::BufferedReader records(file);
    switch (lister.List(records)) {
      case RecordLister::Stop::kEnd:
      case RecordLister::Stop::kTornFrame:
        break;  // wait for the writer
      case RecordLister::Stop::kUnmarkedFrame:
        out.Diagnose(base::Sprintf("read error at offset %d: frame without its markers\n", lister.offset()));
        return 0;
      case RecordLister::Stop::kLimit:
      case RecordLister::Stop::kReadError:
      case RecordLister::Stop::kOutputFailed:
        return 0;
      case RecordLister::Stop::kFailed:
        out.Diagnose(base::Sprintf("%v\n", lister.failure()));
        return 1;
    }
    if (gone) {
      // What the writer left is all there will be: a frame it did not finish is reported now.
      if (auto size = file.Stat(); size && size->size > lister.offset()) {
        out.Diagnose(base::Sprintf("torn frame at offset %d\n", lister.offset()));
      }
      out.Diagnose(base::Sprintf("stopped following: %s %s\n", path, goneText(*gone)));
      return 0;
    }
    if (out.Flush()) return 0;  // reported by Finish
    auto event = (*watch)->Wait();
    if (!event) {
      out.Diagnose(base::Sprintf("failed to follow %s: %v\n", path, event.error()));
      return 1;
    }
    if (*event == FileWatch::Event::kStopped) return 0;
    if (*event != FileWatch::Event::kChanged) gone = *event;  // read what is there once more
  }
}

}  // namespace spoolpeek
