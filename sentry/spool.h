// The spool of events that could not be delivered, kept for a later run to send.
//
// One file per event in a directory of its own (mode 0700, files 0600). A file is written
// under a temporary name, flushed and renamed into place, so a crash never leaves half an
// event. It holds the envelope and the name of the project it belongs to, never a DSN or its
// key: a resend goes wherever the project's DSN points at that time.
//
// Names are "TIME-PID-N.event", TIME the moment of storing in microseconds since the epoch,
// zero-padded, so that their byte order is their age order. An event being sent is named
// "NAME.sending" and locked (flock) by its sender for as long as the send lasts (see Claim);
// a pending hold of the service is the file ".hold".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs/filesystem.h"

namespace sentry {

struct SpoolLimits {
  size_t max_events = 100;
  int64_t max_bytes = int64_t{20} << 20;
  std::chrono::seconds max_age = std::chrono::hours(24 * 7);
};

// A stored event taken out of the spool for sending (see Spool::Claim).
struct SpooledEvent {
  std::string name;  // its name in the spool, without ".sending"
  std::string project;
  std::string envelope;
  // The entry, open and locked: the claim holds while this file or a copy of its descriptor
  // (one that a child inherited) is open. Null for an event described by name only.
  std::unique_ptr<base::File> claim;
};

// The error of Claim for a file that holds no whole event; the file is removed.
extern const base::Error ErrDamagedSpoolFile;

class Spool {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // fs must outlive the spool.
  Spool(base::FileSystem& fs, std::string dir, Clock now = std::chrono::system_clock::now, SpoolLimits limits = {});

  // Stores the event as the newest, creating the directory when needed, then drops the
  // oldest events beyond the limits (the new one too when it alone is beyond them).
  base::Error Store(std::string_view project, std::string_view envelope);
  // Stores the event as claimed (see Claim) by the caller, who sends it now: a kill before
  // its Remove or Release leaves it for ReleaseInterrupted, so it is sent again, never lost.
  // The new event counts for the bounds, and the oldest others make room for it.
  [[nodiscard]] std::expected<SpooledEvent, base::Error> StoreClaimed(std::string_view project,
                                                                      std::string_view envelope);

  // Drops what the spool must not keep: the oldest events beyond the limits (claimed ones
  // count too), temporary files that a killed run left, and every entry that is no regular
  // file of at most the size of an event (a link, a FIFO, a device, a huge file), the entry
  // and never what it points to. A spool that does not exist yet needs nothing.
  //
  // Trim and List refuse a folder that is not a directory of the running user's own, closed
  // to group and others (a symbolic link there is not followed), and touch nothing in it.
  base::Error Trim();
  // The names of the stored events that are not claimed, oldest first; removes nothing. A
  // spool that does not exist yet is empty.
  [[nodiscard]] std::expected<std::vector<std::string>, base::Error> List();

  // Takes a stored event for sending: renames it to NAME.sending, locks and reads it. Fails
  // with ErrNotExist when another run took it first, and with base::ErrLockHeld (the name
  // given back) while a run that has just put it back still holds it.
  [[nodiscard]] std::expected<SpooledEvent, base::Error> Claim(const std::string& name);
  // The claimed event is done with: the service took it or refused it for good.
  base::Error Remove(const SpooledEvent& event);
  // Puts a claimed event back under its name, for a later run.
  base::Error Release(const SpooledEvent& event);
  // Puts back the events whose sender died before it finished with them, to be sent again:
  // the claims that no process holds locked any more. An event still being sent by a live run
  // stays its own. Call it only while no other run can resend this spool (see spool_lock.h).
  base::Error ReleaseInterrupted();

  // Sends from the spool wait until then (the service asked for it).
  base::Error HoldUntil(std::chrono::system_clock::time_point until);
  // Whether a hold is still in force.
  bool Held();

  // Whether the folder is one the spool may use (see List); fails with ErrNotExist when it is
  // missing.
  base::Error CheckFolder();

  const std::string& dir() const { return dir_; }

 private:
  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }
  base::Error MakeFolder();
  std::string NewStem();
  [[nodiscard]] std::expected<std::string, base::Error> StoreAs(std::string_view project, std::string_view envelope,
                                                                std::unique_ptr<base::File>* claim);
  // With claim, the file is locked before it takes its name and handed out open.
  base::Error WriteAtomically(std::string_view name, std::string_view data,
                              std::unique_ptr<base::File>* claim = nullptr);
  [[nodiscard]] std::expected<std::unique_ptr<base::File>, base::Error> OpenEntry(const std::string& path,
                                                                                  int64_t limit);
  [[nodiscard]] std::expected<std::string, base::Error> ReadEntry(const std::string& path, int64_t limit);
  [[nodiscard]] std::expected<int64_t, base::Error> SizeOf(const std::string& path);
  // The folder's entries, or none when it does not exist yet; fails for a folder the spool
  // refuses (see Trim).
  [[nodiscard]] std::expected<std::vector<std::string>, base::Error> Entries();
  // Trim, where the entry kept (of kept_bytes) is never dropped: the others make room for it.
  base::Error TrimBut(std::string_view kept, int64_t kept_bytes);
  base::Error DropBeyondLimits(std::vector<std::string>& names, int64_t kept_bytes, size_t kept_events);

  base::FileSystem& fs_;
  std::string dir_;
  Clock now_;
  SpoolLimits limits_;
  uint32_t owner_;  // the user the folder must belong to
};

}  // namespace sentry
