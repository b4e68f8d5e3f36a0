// The forwarder: every record of the gateway directory's queue files to the broker, each
// key's files in their order, from the positions its position files record; a position moves
// only past records that the broker has acknowledged.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "base/io.h"
#include "spoolship/dir_watch.h"
#include "spoolship/queue_key.h"
#include "spoolship/transport.h"

namespace spoolship {

struct ForwarderSettings {
  std::string dir, pos_dir, subject_prefix;
  bool once = false;
  // With once: how long the broker may stay out of reach, or keep refusing, before the
  // run gives up.
  std::chrono::milliseconds timeout{30000};
  size_t window_records = 1024;           // published and not yet acknowledged, at most
  size_t window_bytes = 8 * 1024 * 1024;  // their payloads, at most (one record may exceed it)
};

class Forwarder {
 public:
  Forwarder(ForwarderSettings settings, base::FileSystem& fs, Transport& transport, DirWatch& watch, base::Writer& err);

  // Forwards until SIGINT or SIGTERM (then waits for what is in flight), or with once until
  // everything there is has been acknowledged. Writes the positions before it returns.
  // Returns the exit code: 0, or 1 with one line on err.
  int Run();

 private:
  using Clock = std::chrono::steady_clock;

  struct InFlight {
    QueueFile* file;
    Position end;  // the file's position once this record is stored
    size_t bytes;
    bool stored = false;
  };

  base::Error Look(const std::string& name);
  base::Error LookAtAll();
  void Forget(const std::string& name);
  void Changed(const std::string& name);
  base::Error Discover(const std::string& name, ino_t inode);

  void PublishSome();
  // Reads and publishes records of key's cursor file; false when the key has nothing more now.
  bool PublishFrom(QueueKey& key, size_t budget);
  // A read of key's cursor file that gave no record: true when the key goes on with its next
  // file, false when it waits for more of this one.
  bool EndOfFile(QueueKey& key, QueueFile& file, const base::Error& err, int64_t consumed);
  void TakeAcks();
  void Rewind();
  bool AllRead() const;
  base::Error SavePositions();

  void Report(const std::string& line);
  void ReportBroker(const base::Error& err);

  ForwarderSettings settings_;
  base::FileSystem& fs_;
  Transport& transport_;
  DirWatch& watch_;
  base::Writer& err_;

  std::map<std::string, QueueKey> keys_;               // by producer "." method
  std::unordered_map<std::string, QueueFile*> files_;  // by name: the file the name stands for
  std::unordered_map<std::string, QueueKey*> key_of_;  // by file name
  std::unordered_map<std::string, ino_t> rejected_;    // names of no usable queue file: the file refused

  std::deque<InFlight> in_flight_;
  std::unordered_map<std::string, size_t> in_flight_index_;  // by message id: sequence of the entry
  size_t in_flight_base_ = 0;                                // sequence of in_flight_.front()
  size_t in_flight_bytes_ = 0;
  bool failing_ = false;
  int64_t found_ = 0;  // how many looks at the directory found files: see QueueFile::found

  std::string last_broker_report_;
  std::chrono::milliseconds backoff_{0};
  Clock::time_point retry_at_{};
  Clock::time_point last_progress_;
  Clock::time_point last_save_{};
  bool stopping_ = false;
  std::string payload_;
};

}  // namespace spoolship
