#include "fgw/cmd/follow.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "base/buffered_reader.h"
#include "base/format.h"
#include "base/path.h"
#include "dropslot/meta.h"
#include "fgw/cmd/file_watch.h"
#include "fgw/cmd/json_lines.h"
#include "fgw/cmd/key_stream.h"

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

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(fgw::SystemClock().time_since_epoch()).count();
}

// Whether path names another file than the one open as fd: the gateway made a new one under
// the same name.
bool namesAnotherFile(const std::string& path, int fd) {
  struct stat named, opened;
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
         (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino);
}

// The file being listed, and what the listing knows of it.
struct Followed {
  ListedFile listed;
  int64_t count_before = 0;  // records listed before its own
  bool from_start = false;   // its listing began at its first record
  bool torn = false;         // the listing waits at a frame cut short
  std::optional<FileWatch::Event> gone;

  std::string path() const { return listed.queue.String(); }
  base::File& file() { return *listed.opened.file; }
  bool Full(const RecordLister& lister) const {
    return from_start && lister.count() - count_before >= listed.opened.header.maxcount();
  }
  // Whether the gateway may have gone on to another file: only then is its index read, since
  // every write of every key rewrites it.
  bool MayBeDone(const RecordLister& lister) const {
    return gone || torn || !from_start || Full(lister) || unixNow() >= listed.opened.header.outdatetime();
  }
  const char* DoneText(const RecordLister& lister, const std::string& next) const {
    if (next == path()) return "was replaced by the gateway";
    if (Full(lister)) return "is full";
    if (unixNow() > listed.opened.header.outdatetime()) return "has expired";
    return "is no longer current";
  }
};

// What the index says of the followed file's key: the file after it, when the index names
// another one than followed (also a new file under its name); or whether it still names
// followed's name, which the gateway makes again when the file there is gone.
struct IndexView {
  std::optional<std::string> next;
  bool names_followed = false;
};

[[nodiscard]] std::expected<IndexView, base::Error> readIndex(base::FileSystem& fs, const StreamKey& key,
                                                              Followed& followed) {
  auto current = currentFileOf(fs, key);
  if (!current) return std::unexpected(current.error());
  IndexView view;
  if (!*current) return view;
  if (**current != followed.path() || namesAnotherFile(**current, followed.file().Fd())) {
    view.next = **current;
  } else {
    view.names_followed = true;
  }
  return view;
}

// The files of key that the gateway filled and left between followed and next, in the order
// it wrote them: one batch fills one file after another in one go, and the index names only
// the last. They are the key's files in listed that were not there yet in known (listed when
// followed was begun), last changed no later than next: ordered by the creation time in
// their headers, then by their last change. (Not by their last write: the gateway dates the
// file that its index counts back to before its creation.)
std::vector<std::string> filledBetween(Output& out, base::FileSystem& fs, const StreamKey& key,
                                       const std::set<std::string>& listed, const std::set<std::string>& known,
                                       const std::string& followed, const std::string& next) {
  struct stat next_info;
  if (::stat(next.c_str(), &next_info) != 0) return {};
  struct Filled {
    int64_t created;
    int64_t changed_ns;
    std::string path;
    auto operator<=>(const Filled&) const = default;
  };
  std::vector<Filled> filled;
  for (const std::string& name : listed) {
    const std::string path = base::JoinPath(key.dir, name);
    if (known.contains(name) || path == followed || path == next) continue;
    auto file = OpenListedFile(fs, path);
    struct stat info;
    if (!file || ::fstat(file->opened.file->Fd(), &info) != 0) {
      out.Diagnose(base::Sprintf("warning: skipping %s: %v\n", path,
                                 file ? base::PathError("stat", path, errno) : file.error()));
      continue;
    }
    const int64_t changed_ns = int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
    const int64_t next_changed_ns = int64_t{next_info.st_ctim.tv_sec} * 1000000000 + next_info.st_ctim.tv_nsec;
    if (changed_ns > next_changed_ns) continue;  // made after next: the gateway has moved on again
    filled.push_back({file->opened.header.createdtime(), changed_ns, path});
  }
  std::sort(filled.begin(), filled.end());
  std::vector<std::string> paths;
  for (Filled& f : filled) paths.push_back(std::move(f.path));
  return paths;
}

// The order of the key's files: the one that the index names after the followed one, and
// before it those that one batch filled in between.
class FileOrder {
 public:
  FileOrder(Output& out, base::FileSystem& fs, const StreamKey& key, bool indexed) : out_(out), fs_(fs), key_(key) {
    if (indexed) {
      if (auto files = filesOf(fs, key)) known_ = std::move(*files);
    }
  }

  // Files filled in between that are still to be listed.
  bool HasFilled() const { return !filled_.empty(); }
  std::string TakeFilled() {
    std::string next = std::move(filled_.front());
    filled_.pop_front();
    return next;
  }

  // What the index says now of followed's key; when it names another file, the first file to
  // go on with (of those filled in between, if any; the rest wait in TakeFilled).
  [[nodiscard]] std::expected<IndexView, base::Error> Next(Followed& followed) {
    auto view = readIndex(fs_, key_, followed);
    if (!view || !view->next || *view->next == followed.path() || !known_) return view;
    auto listed = filesOf(fs_, key_);
    if (!listed) return view;
    for (std::string& path : filledBetween(out_, fs_, key_, *listed, *known_, followed.path(), *view->next)) {
      filled_.push_back(std::move(path));
    }
    known_ = std::move(*listed);
    if (filled_.empty()) return view;
    filled_.push_back(*view->next);
    view->next = TakeFilled();
    return view;
  }

 private:
  Output& out_;
  base::FileSystem& fs_;
  const StreamKey& key_;
  // The key's files there were when the followed file was begun, which tells the files the
  // gateway makes after it from older ones; nullopt when the directory cannot be listed.
  std::optional<std::set<std::string>> known_;
  std::deque<std::string> filled_;
};

base::Error printHeader(Output& out, const Options& opts, const ListedFile& listed) {
  if (!opts.header) return {};
  if (!opts.json) return PrintHeaderLines(out, listed.queue, listed.opened.header);
  std::string line;
  appendJsonHeader(line, listed.queue, listed.opened.header, std::nullopt);
  return out.Print(line);
}

}  // namespace

int followRecords(Output& out, const Options& opts, base::FileSystem& fs, ListedFile file, RecordLister& lister) {
  const bool from_start = lister.offset() == file.first_frame;
  Followed followed{std::move(file), lister.count(), from_start, false, std::nullopt};
  if (followed.file().Fd() < 0) {
    out.Diagnose(base::Sprintf("failed to follow %s: not a file of the operating system\n", followed.path()));
    return 1;
  }
  const StreamKey key = keyOf(followed.path());
  // Only a gateway directory, one with an index, has files that come after this one.
  const std::string index = base::JoinPath(key.dir, dropslot::kMetaFileName);
  const bool indexed = fs.Stat(index).has_value();
  // Watched before the first read, so that nothing appended after it goes unseen.
  auto watch = FileWatch::Start(followed.path(), followed.file().Fd(), indexed ? dropslot::kMetaFileName : "");
  if (!watch) {
    out.Diagnose(base::Sprintf("failed to follow %s: %v\n", followed.path(), watch.error()));
    return 1;
  }
  FileOrder order(out, fs, key, indexed);
  bool index_written = false;
  for (;;) {
    base::File& records_file = followed.file();
    if (auto at = records_file.Seek(lister.offset(), base::Whence::kStart); !at) {
      out.Diagnose(base::Sprintf("failed to seek to offset %d: %v\n", lister.offset(), at.error()));
      return 1;
    }
    base::BufferedReader records(records_file);
    followed.torn = false;
    switch (lister.List(records)) {
      case RecordLister::Stop::kEnd:
        break;
      case RecordLister::Stop::kTornFrame:
        followed.torn = true;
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
    auto size = records_file.Stat();
    if (size && size->size < lister.offset()) {
      // Cut short: by the gateway's repair of a torn write, or by hand. What was there is
      // gone; what comes is appended at the new end.
      out.Diagnose(base::Sprintf("%s was cut to %d bytes: listing on from there\n", followed.path(), size->size));
      lister.MoveTo(size->size);
      continue;
    }
    IndexView view;
    if (order.HasFilled()) {
      view.next = order.TakeFilled();  // a file that the gateway filled and left: listed whole
    } else if (indexed && (followed.gone || (index_written && followed.MayBeDone(lister)))) {
      auto read = order.Next(followed);
      if (read) {
        view = *read;
      } else {
        out.Diagnose(base::Sprintf("warning: failed to read %s: %v\n", index, read.error()));
      }
    }
    index_written = false;
    if (view.next) {
      // What the gateway wrote into this file is all there will be.
      if (followed.torn) out.Diagnose(base::Sprintf("torn frame at offset %d\n", lister.offset()));
      auto opened = OpenListedFile(fs, *view.next);
      if (!opened) {
        out.Diagnose(base::Sprintf("%v\n", opened.error()));
        return 1;
      }
      out.Diagnose(base::Sprintf("%s %s: following %s in %s\n", followed.path(), followed.DoneText(lister, *view.next),
                                 key.Text(), *view.next));
      if (printHeader(out, opts, *opened)) return 0;  // reported by Finish
      if (base::Error err = (*watch)->Follow(*view.next, opened->opened.file->Fd())) {
        out.Diagnose(base::Sprintf("failed to follow %s: %v\n", *view.next, err));
        return 1;
      }
      lister.Begin(*view.next, opened->first_frame);
      followed = Followed{std::move(*opened), lister.count(), true, false, std::nullopt};
      continue;
    }
    if (followed.gone && !view.names_followed) {
      // What the writer left is all there will be: a frame it did not finish is reported now.
      if (size && size->size > lister.offset()) {
        out.Diagnose(base::Sprintf("torn frame at offset %d\n", lister.offset()));
      }
      out.Diagnose(base::Sprintf("stopped following: %s %s\n", followed.path(), goneText(*followed.gone)));
      return 0;
    }
    if (out.Flush()) return 0;  // reported by Finish
    auto event = (*watch)->Wait();
    if (!event) {
      out.Diagnose(base::Sprintf("failed to follow %s: %v\n", followed.path(), event.error()));
      return 1;
    }
    if (*event == FileWatch::Event::kStopped) return 0;
    if (*event == FileWatch::Event::kIndexChanged) {
      index_written = true;
    } else if (*event != FileWatch::Event::kChanged) {
      followed.gone = *event;  // read what is there once more
    }
  }
}

}  // namespace spoolpeek
