#include "spoolship/forwarder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/buffered_reader.h"
#include "base/format.h"
#include "base/print.h"
#include "fgw/gateway_dir.h"
#include "fgw/header_io.h"
#include "fgw/io.h"
#include "spoolship/subject.h"

namespace spoolship {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kLongestBackoff{5000};
constexpr std::chrono::milliseconds kSaveInterval{1000};
// Records that one key publishes before the next key has its turn.
constexpr size_t kTurn = 64;

// The id under which the broker drops a record sent twice. The gateway may remove a file and
// make a new one under the same name; the header's creation time tells the two apart.
std::string messageId(const QueueFile& file, int64_t offset) {
  return base::Sprintf("%s:%d:%d", file.name, file.created, offset);
}

std::string formatDuration(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? base::Sprintf("%ds", d.count() / 1000) : base::Sprintf("%dms", d.count());
}

}  // namespace

Forwarder::Forwarder(ForwarderSettings settings, base::FileSystem& fs, Transport& transport, DirWatch& watch,
                     base::Writer& err)
    : settings_(std::move(settings)), fs_(fs), transport_(transport), watch_(watch), err_(err) {}

void Forwarder::Report(const std::string& line) { base::Fprintf(err_, "%s\n", line); }

// Told once for each outage: again only after the broker has taken something since. A run
// with once tells only the last, in its one line when it gives up.
void Forwarder::ReportBroker(const base::Error& err) {
  if (err.Text() == last_broker_report_) return;
  last_broker_report_ = err.Text();
  if (!settings_.once) Report(last_broker_report_);
}

base::Error Forwarder::LookAtAll() {
  auto names = fs_.ReadDir(settings_.dir);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (base::Error err = Look(name)) return err;
  }
  ++found_;
  for (auto& [_, key] : keys_) key.readable = true;
  return {};
}

base::Error Forwarder::Look(const std::string& name) {
  auto parts = fgw::parseGatewayQueueName(name);
  if (!parts) return {};
  struct stat st;
  if (::lstat((settings_.dir + "/" + name).c_str(), &st) != 0) return {};  // gone again
  // A known name that names another file now: the gateway replaced the file. The old one
  // is read to its end through its open descriptor; the name and its position file pass to
  // the new one.
  if (auto known = files_.find(name); known != files_.end() && known->second->inode == st.st_ino) return {};
  if (auto rejected = rejected_.find(name); rejected != rejected_.end() && rejected->second == st.st_ino) return {};
  const char* refused = !S_ISREG(st.st_mode) ? "not a regular file"
                        : !isSubjectToken(parts->producer) || !isSubjectToken(parts->method)
                            ? "its producer or method cannot stand in a subject"
                            : nullptr;
  if (refused != nullptr) {
    rejected_[name] = st.st_ino;
    Report(base::Sprintf("%s/%s: not forwarded: %s", settings_.dir, name, refused));
    return {};
  }
  return Discover(name, st.st_ino);
}

base::Error Forwarder::Discover(const std::string& name, ino_t inode) {
  const std::string path = settings_.dir + "/" + name;
  auto file = fs_.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
  if (!file) {
    if (base::Is(file.error(), base::ErrNotExist)) return {};
    rejected_[name] = inode;
    Report(base::Sprintf("%s: not forwarded: %v", path, file.error()));
    return {};
  }
  struct stat st;
  if (::fstat((*file)->Fd(), &st) != 0) return base::PathError("stat", path, errno);
  auto header = fgw::ReadHeader(**file, path, fgw::SystemClock);
  if (!header) {
    rejected_[name] = st.st_ino;
    Report(base::Sprintf("%s: not forwarded: %v", path, header.error()));
    return {};
  }
  auto queue = std::make_unique<QueueFile>();
  queue->name = name;
  queue->inode = st.st_ino;
  queue->created = header->createdtime();
  queue->found = found_;
  queue->changed_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  auto first_frame = (*file)->Seek(0, base::Whence::kCurrent);
  if (!first_frame) return first_frame.error();
  queue->first_frame = *first_frame;

  // A name that stood for another file before: its position file was that file's.
  Position position;
  if (!files_.contains(name)) {
    auto recorded = readPosition(fs_, settings_.pos_dir + "/" + positionFileName(name));
    if (recorded) {
      position = *recorded;
    } else {
      Report(base::Sprintf("%v; forwarding %s from its first record", recorded.error(), path));
    }
  }
  if (position.offset != 0 && (position.offset < queue->first_frame || position.offset > st.st_size)) {
    Report(base::Sprintf("%s: position %d lies outside its records; forwarding it from its first record", path,
                         position.offset));
    position = {};
  }
  if (position.offset == 0) position = {queue->first_frame, 0};
  queue->acked = queue->read = position;

  auto parts = fgw::parseGatewayQueueName(name);
  QueueKey& key = keys_[parts->key()];
  if (key.subject.empty()) {
    key.producer = parts->producer;
    key.method = parts->method;
    key.subject = settings_.subject_prefix + "." + parts->producer + "." + parts->method;
  }
  QueueFile& placed = key.insert(std::move(queue));
  files_[name] = &placed;
  key_of_[name] = &key;
  return {};
}

void Forwarder::Forget(const std::string& name) {
  auto known = files_.find(name);
  if (known == files_.end()) return;
  QueueFile* file = known->second;
  if (!file->finished || file->in_flight != 0) return;  // still read through its open descriptor
  QueueKey& key = *key_of_[name];
  auto at = std::find_if(key.files.begin(), key.files.end(), [&](const auto& f) { return f.get() == file; });
  const size_t index = static_cast<size_t>(at - key.files.begin());
  if (index < key.cursor) --key.cursor;
  key.files.erase(at);
  files_.erase(known);
  key_of_.erase(name);
}

void Forwarder::Changed(const std::string& name) {
  if (auto key = key_of_.find(name); key != key_of_.end()) {
    key->second->readable = true;
  } else if (base::Error err = Look(name)) {
    Report(err.Text());
  }
}

void Forwarder::PublishSome() {
  auto room = [&] { return in_flight_.size() < settings_.window_records && in_flight_bytes_ < settings_.window_bytes; };
  for (bool more = true; more && room() && !failing_;) {
    more = false;
    for (auto& [_, key] : keys_) {
      if (!key.readable) continue;
      if (PublishFrom(key, kTurn)) more = true;
      if (failing_ || !room()) return;
    }
  }
}

bool Forwarder::PublishFrom(QueueKey& key, size_t budget) {
  std::array<char, fgw::FrameHeaderSize> frame;
  for (;;) {
    if (key.files.empty()) {
      key.readable = false;
      return false;
    }
    QueueFile& file = *key.files[key.cursor];
    const std::string path = settings_.dir + "/" + file.name;
    if (!key.open) {
      auto opened = fs_.OpenFile(path, base::kReadOnly | base::kRegularOnly, 0);
      struct stat st;
      if (opened && (::fstat((*opened)->Fd(), &st) != 0 || st.st_ino != file.inode))
        opened = std::unexpected(base::ErrNotExist);
      if (!opened) {
        // Removed, or replaced under its name, before it was read to its end: the operator's
        // or the gateway's choice.
        if (!key.atLastFile()) {
          file.finished = true;
          ++key.cursor;
          continue;
        }
        key.readable = false;
        return false;
      }
      key.open = std::move(*opened);
    }
    // The reader reads ahead: it goes on where the last record it gave ended, and is made
    // again at the record to read in every other case.
    if (!key.records || key.records_at != file.read.offset) {
      key.records.reset();
      if (auto at = key.open->Seek(file.read.offset, base::Whence::kStart); !at) {
        EndOfFile(key, file, at.error(), 0);
        return false;
      }
      key.records = std::make_unique<base::BufferedReader>(*key.open);
      key.records_at = file.read.offset;
    }
    for (; budget > 0; --budget) {
      if (in_flight_.size() >= settings_.window_records || in_flight_bytes_ >= settings_.window_bytes) return true;
      fgw::ReadResult r = fgw::ReadFqueueData(*key.records, frame, std::move(payload_));
      if (r.err) {
        payload_ = std::move(r.payload);
        key.records.reset();
        if (!EndOfFile(key, file, r.err, r.consumed)) return false;
        break;  // on with the key's next file
      }
      const Position end{file.read.offset + r.consumed, file.read.records + 1};
      const Message msg{key.subject,
                        messageId(file, file.read.offset),
                        {{"Kovrin-Producer", key.producer},
                         {"Kovrin-Method", key.method},
                         {"Kovrin-Offset", std::to_string(file.read.offset)}},
                        r.payload};
      base::Error published = transport_.Publish(msg);
      const size_t bytes = r.payload.size();
      payload_ = std::move(r.payload);  // its buffer, for the next record
      if (published) {
        key.records.reset();
        failing_ = true;
        ReportBroker(published);
        return false;
      }
      in_flight_index_[msg.id] = in_flight_base_ + in_flight_.size();
      in_flight_.push_back({&file, end, bytes});
      in_flight_bytes_ += bytes;
      ++file.in_flight;
      file.read = end;
      key.records_at = end.offset;
    }
    if (budget == 0) return true;
  }
}

bool Forwarder::EndOfFile(QueueKey& key, QueueFile& file, const base::Error& err, int64_t consumed) {
  const int64_t at = file.read.offset;
  const bool clean = base::Is(err, base::ErrEOF) && consumed == 0;
  bool torn = false;
  if (!clean && (base::Is(err, base::ErrEOF) || base::Is(err, base::ErrUnexpectedEOF))) {
    // Cut off by the end of the file: a writer at work, or one that died in the write.
    auto info = key.open->Stat();
    torn = consumed == 0 || (info && at + consumed >= info->size);
  }
  const std::string path = settings_.dir + "/" + file.name;
  if (!key.atLastFile()) {
    if (!clean && file.reported_at != at) {
      file.reported_at = at;
      Report(base::Sprintf("%s: %s record at offset %d: %v; the rest of the file is not forwarded", path,
                           torn ? "torn" : "damaged", at, err));
    }
    file.finished = true;
    key.Close();
    ++key.cursor;
    return true;
  }
  if (!clean && !torn && file.reported_at != at) {
    file.reported_at = at;
    Report(base::Sprintf("%s: damaged record at offset %d: %v; forwarding stops there until the key has a new file",
                         path, at, err));
  }
  key.readable = false;
  return false;
}

void Forwarder::TakeAcks() {
  for (Ack& ack : transport_.TakeAcks()) {
    auto known = in_flight_index_.find(ack.id);
    if (known == in_flight_index_.end()) continue;
    InFlight& entry = in_flight_[known->second - in_flight_base_];
    in_flight_index_.erase(known);
    // A refused record stays at its place, unstored, and holds the positions there until the
    // window is sent again.
    if (ack.err) {
      if (!failing_) ReportBroker(ack.err);
      failing_ = true;
    } else {
      entry.stored = true;
    }
  }
  while (!in_flight_.empty() && in_flight_.front().stored) {
    InFlight& done = in_flight_.front();
    done.file->acked = done.end;
    done.file->dirty = true;
    --done.file->in_flight;
    in_flight_bytes_ -= done.bytes;
    in_flight_.pop_front();
    ++in_flight_base_;
    last_progress_ = Clock::now();
    last_broker_report_.clear();
    backoff_ = std::chrono::milliseconds{0};
  }
}

// After a failure, once every record in flight has its outcome: everything past what is
// acknowledged is read and sent again. The broker drops those it had stored already, by id.
void Forwarder::Rewind() {
  for (InFlight& entry : in_flight_) --entry.file->in_flight;
  in_flight_base_ += in_flight_.size();
  in_flight_.clear();
  in_flight_bytes_ = 0;
  for (auto& [_, key] : keys_) {
    for (size_t i = 0; i < key.files.size(); ++i) {
      QueueFile& file = *key.files[i];
      if (file.read.offset == file.acked.offset) continue;
      file.read = file.acked;
      file.finished = false;
      key.cursor = std::min(key.cursor, i);
    }
    key.Close();
    key.readable = true;
  }
  failing_ = false;
  backoff_ = std::clamp(backoff_ * 2, kFirstBackoff, kLongestBackoff);
  retry_at_ = Clock::now() + backoff_;
}

bool Forwarder::AllRead() const {
  return std::none_of(keys_.begin(), keys_.end(), [](const auto& entry) { return entry.second.readable; });
}

base::Error Forwarder::SavePositions() {
  last_save_ = Clock::now();
  bool wrote = false;
  base::Error first;
  for (auto& [name, file] : files_) {
    if (!file->dirty) continue;
    file->dirty = false;
    wrote = true;
    base::Error err = writePosition(fs_, settings_.pos_dir + "/" + positionFileName(name), file->acked);
    if (err && !first) first = err;
  }
  if (!wrote) return first;
  base::Error synced = fs_.SyncDir(settings_.pos_dir);
  return first ? first : synced;
}

int Forwarder::Run() {
  last_progress_ = Clock::now();
  if (base::Error err = LookAtAll()) {
    Report(base::Sprintf("failed to read %s: %v", settings_.dir, err));
    return 1;
  }
  std::string last_save_error;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (!stopping_ && !failing_ && now >= retry_at_) {
      if (base::Error err = transport_.Ready()) {
        ReportBroker(err);
        backoff_ = std::clamp(backoff_ * 2, kFirstBackoff, kLongestBackoff);
        retry_at_ = now + backoff_;
      } else if (in_flight_.size() <= settings_.window_records / 2 && in_flight_bytes_ <= settings_.window_bytes / 2) {
        // The window is filled again once half of it is acknowledged, not record by record,
        // so that each wake-up publishes many.
        PublishSome();
      }
    }
    if (failing_ && in_flight_index_.empty()) Rewind();
    if (stopping_ && in_flight_index_.empty()) break;
    if (settings_.once && in_flight_.empty() && !failing_ && AllRead()) break;
    if (settings_.once && now - last_progress_ > settings_.timeout) {
      Report(base::Sprintf("failed to forward to the broker within %s: %s", formatDuration(settings_.timeout),
                           last_broker_report_.empty() ? "no acknowledgement" : last_broker_report_));
      SavePositions().IgnoreError();
      return 1;
    }
    bool dirty = std::any_of(files_.begin(), files_.end(), [](const auto& f) { return f.second->dirty; });
    if (dirty && now - last_save_ >= kSaveInterval) {
      if (base::Error err = SavePositions(); err && err.Text() != last_save_error) {
        last_save_error = err.Text();
        Report(last_save_error);
      }
      dirty = false;
    }

    std::optional<Clock::time_point> wake_at;
    auto wake_by = [&](Clock::time_point t) { wake_at = wake_at ? std::min(*wake_at, t) : t; };
    if (retry_at_ > now) wake_by(retry_at_);
    if (dirty) wake_by(last_save_ + kSaveInterval);
    if (settings_.once) wake_by(last_progress_ + settings_.timeout + std::chrono::milliseconds{1});
    std::optional<std::chrono::milliseconds> timeout;
    if (wake_at) timeout = std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now);

    auto events = watch_.Wait(transport_.WakeFd(), timeout);
    if (!events) {
      Report(events.error().Text());
      SavePositions().IgnoreError();
      return 1;
    }
    if (events->stop) stopping_ = true;
    if (events->overflow) {
      if (base::Error err = LookAtAll()) Report(base::Sprintf("failed to read %s: %v", settings_.dir, err));
    }
    for (const std::string& name : events->added) {
      if (base::Error err = Look(name)) Report(err.Text());
      ++found_;
    }
    for (const std::string& name : events->changed) Changed(name);
    for (const std::string& name : events->removed) Forget(name);
    if (events->woken) TakeAcks();
  }
  if (base::Error err = SavePositions()) {
    Report(err.Text());
    return 1;
  }
  return 0;
}

}  // namespace spoolship
