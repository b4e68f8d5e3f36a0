/*
 * Tests Spool, a folder of event files, on an in-memory filesystem, a fault-injecting wrapper, a
 * recording wrapper and real temporary folders. Each Spool reads the fixture's now_ as its clock,
 * so time moves only when a test adds to now_. The age bound, stale temporaries and holds all
 * depend on that clock. Stored events are read back with List, then Claim, then Release; a claimed
 * name leaves List until it is released, removed, or put back by ReleaseInterrupted. The hostile
 * fixture plants links, FIFOs, foreign owners and loose modes, and checks that each spool call
 * reports an error and leaves what it finds unchanged.
 */
#include "sentry/spool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "base/fs/faulty_filesystem.h"
#include "base/fs/file_lock.h"
#include "base/fs/filesystem_wrapper.h"
#include "base/fs/mem_filesystem.h"
#include "base/process/process.h"
#include "sentry/spool_lock.h"
#include "testing/temp_dir.h"

namespace sentry {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Every in-memory test and Files use this folder; a Spool made on another folder is not seen by
// Files.
constexpr char kDir[] = "/var/kovrinx/faultrelay.spool";

class SpoolTest : public ::testing::Test {
 protected:
  // The lambda captures this and reads now_ on every call, so a later change to now_ reaches a
  // spool made earlier; no Spool may outlive the fixture.
  Spool NewSpool(base::FileSystem& fs, const std::string& dir = kDir) {
    return Spool(fs, dir, [this] { return now_; });
  }
  // Returns each listed envelope in List order, claiming and then releasing it so the spool ends
  // with the same events; a Claim that fails is recorded as a test failure and skipped.
  std::vector<std::string> Envelopes(Spool& spool) {
    std::vector<std::string> out;
    auto names = spool.List();
    EXPECT_TRUE(names.has_value()) << names.error().Text();
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
      auto event = spool.Claim(name);
      EXPECT_TRUE(event.has_value()) << event.error().Text();
      if (!event) continue;
      out.push_back(event->envelope);
      // A claimed name drops out of List, so leaving it unreleased would hide it from later reads
      // in the same test.
      EXPECT_FALSE(spool.Release(*event));
    }
    return out;
  }
  // A folder that does not exist gives an empty list, so a count of zero also holds when the spool
  // never made its folder.
  std::vector<std::string> Files(base::FileSystem& fs) { return fs.ReadDir(kDir).value_or(std::vector<std::string>{}); }

  std::unique_ptr<base::FileSystem> mem_ = base::NewMemFileSystem();
  // The clock starts at a fixed point and moves only when a test adds to now_.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::time_point(hours(480000));
};

TEST_F(SpoolTest, KeepsEachEventWithItsProjectOldestFirst) {
  Spool spool = NewSpool(*mem_);
  EXPECT_EQ(spool.List()->size(), 0u);  // no directory yet
  for (const char* envelope : {"first\n", "second\n", "third\n"}) {
    ASSERT_FALSE(spool.Store("agent", envelope));
    // The agent events are one second apart; the two scripts events share a time and still come
    // back in the order they were stored.
    now_ += seconds(1);
  }
  ASSERT_FALSE(spool.Store("scripts", "same time\n"));
  ASSERT_FALSE(spool.Store("scripts", "same time, later\n"));
  EXPECT_EQ(Envelopes(spool),
            (std::vector<std::string>{"first\n", "second\n", "third\n", "same time\n", "same time, later\n"}));
  auto names = *spool.List();
  // The fourth name is the first scripts event, because List orders by time and then by the order
  // of storing.
  EXPECT_EQ(spool.Claim(names[3])->project, "scripts");
  // The folder is open to its owner only (0700), and each event file is readable and writable by
  // its owner only (0600).
  EXPECT_EQ(mem_->Stat(kDir)->mode, 0700u);
  EXPECT_EQ(mem_->Stat(std::string(kDir) + "/" + names[0])->mode, 0600u);
  // An empty project name and one that holds a newline are both refused with an error.
  EXPECT_TRUE(spool.Store("", "x"));
  EXPECT_TRUE(spool.Store("a\nb", "x"));
}

TEST_F(SpoolTest, BoundsDropTheOldest) {
  struct Case {
    const char* what;
    int events;
    size_t envelope_bytes;
    seconds step;
    // Each event's number is parsed back from the leading digits of its envelope.
    std::vector<int> kept;  // the numbers of the events left
  };
  auto range = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  // Count: 103 events in, numbers 3 to 102 kept, which is 100. Size: 22 events of 1 MiB in, 19
  // kept. Age: event 0 is dropped at 8 days old, while event 1, at 7 days old, stays.
  const Case cases[] = {
      {"count", 103, 10, seconds(1), range(3, 102)},
      // A file is the envelope and a few bytes: 19 of 1 MiB fit in 20 MiB, 20 do not.
      {"size", 22, size_t{1} << 20, seconds(1), range(3, 21)},
      // One event a day: the first is 8 days old when the last comes.
      {"age", 9, 10, hours(24), range(1, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fs = base::NewMemFileSystem();
    Spool spool = NewSpool(*fs);
    for (int i = 0; i < c.events; ++i) {
      // Event i is stored i steps after the starting time.
      if (i > 0) now_ += c.step;
      std::string envelope = std::to_string(i) + "\n";
      // Pads the number with dots to the case's size; for example, "102\n" becomes 10 bytes. stoi
      // stops at the newline.
      envelope.resize(c.envelope_bytes, '.');
      ASSERT_FALSE(spool.Store("agent", envelope));
    }
    std::vector<int> kept;
    for (const std::string& envelope : Envelopes(spool)) kept.push_back(std::stoi(envelope));
    EXPECT_EQ(kept, c.kept);
    // The dropped events are gone from the folder as well as from the list.
    EXPECT_EQ(fs->ReadDir(kDir)->size(), c.kept.size());
  }
}

TEST_F(SpoolTest, ClaimedEventsLeaveTheListUntilReleasedAndInterruptedOnesComeBack) {
  Spool spool = NewSpool(*mem_);
  for (const char* envelope : {"a\n", "b\n", "c\n"}) ASSERT_FALSE(spool.Store("agent", envelope));
  auto names = *spool.List();
  auto a = spool.Claim(names[0]);
  auto b = spool.Claim(names[1]);
  auto c = spool.Claim(names[2]);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(base::Is(spool.Claim(names[0]).error(), base::ErrNotExist));  // another run took it
  EXPECT_EQ(spool.List()->size(), 0u);
  // a goes back under its own name, b is deleted, and c, still claimed in memory, is put back by
  // ReleaseInterrupted.
  EXPECT_FALSE(spool.Release(*a));
  EXPECT_FALSE(spool.Remove(*b));
  EXPECT_FALSE(spool.ReleaseInterrupted());  // c was never finished with
  // The events put back keep their original names, so they list in their original order.
  EXPECT_EQ(*spool.List(), (std::vector<std::string>{names[0], names[2]}));
  // No claim file is left on disk; only the two event files remain.
  EXPECT_EQ(Files(*mem_), (std::vector<std::string>{names[0], names[2]}));
}

TEST_F(SpoolTest, DamagedFileIsReportedAndRemoved) {
  Spool spool = NewSpool(*mem_);
  ASSERT_FALSE(spool.Store("agent", "whole\n"));
  std::string name = spool.List()->front();
  std::string path = std::string(kDir) + "/" + name;
  std::string text = *mem_->ReadFile(path);
  // Four kinds of damage: one byte short, one byte extra, unrelated text, and an empty file.
  for (std::string damaged : {text.substr(0, text.size() - 1), text + "x", std::string("garbage"), std::string()}) {
    // kCreate makes the file again after the previous round's Claim removed it.
    auto file = mem_->OpenFile(path, base::kWriteOnly | base::kCreate | base::kTruncate, 0600);
    ASSERT_TRUE(file && !base::WriteAll(**file, damaged) && !(*file)->Close());
    auto event = spool.Claim(name);
    ASSERT_FALSE(event.has_value());
    EXPECT_TRUE(base::Is(event.error(), ErrDamagedSpoolFile)) << event.error().Text();
    // Claim deletes the damaged file, so the folder is empty before the next round.
    EXPECT_EQ(Files(*mem_).size(), 0u);
  }
}

// A disk that fails at any step of a store leaves the earlier events as they were and no
// trace of the new one.
TEST_F(SpoolTest, FailedStoreLeavesNothingBehind) {
  // Each operation fails in turn, in a fresh filesystem that already holds one event.
  for (base::FsOp op : {base::FsOp::kMkdirAll, base::FsOp::kOpenFile, base::FsOp::kWrite, base::FsOp::kSync,
                        base::FsOp::kClose, base::FsOp::kRename}) {
    SCOPED_TRACE(base::FsOpName(op));
    auto inner = base::NewMemFileSystem();
    // This event is stored through the inner filesystem, so the injected fault counts only the
    // calls of the new store.
    ASSERT_FALSE(NewSpool(*inner).Store("agent", "kept\n"));
    base::FaultyFileSystem faulty(*inner);
    faulty.FailNth(op, 1);
    base::Error err = NewSpool(faulty).Store("agent", "new\n");
    EXPECT_TRUE(base::Is(err, base::ErrInjectedFault)) << err.Text();
    // The spool is read back through the inner filesystem, without faults.
    Spool spool = NewSpool(*inner);
    EXPECT_EQ(Envelopes(spool), std::vector<std::string>{"kept\n"});
    // One file means the failed store left no temporary file behind.
    EXPECT_EQ(Files(*inner).size(), 1u);
  }
}

TEST_F(SpoolTest, FolderThatOthersMayEnterIsNotUsed) {
  // Its group, too, could read the kept output or plant events.
  for (uint32_t mode : {0755u, 0750u, 0770u, 0705u, 0701u}) {
    char octal[8];
    // Prints the mode in octal with a leading 0, for example 0755 becomes "0755", to match the
    // error text.
    std::snprintf(octal, sizeof octal, "0%o", mode);
    SCOPED_TRACE(octal);
    auto fs = base::NewMemFileSystem();
    ASSERT_FALSE(fs->MkdirAll(kDir, mode));
    Spool spool = NewSpool(*fs);
    EXPECT_EQ(spool.Store("agent", "x").Text(),
              std::string("spool event: /var/kovrinx/faultrelay.spool: mode ") + octal + " lets other users in");
    // List and Trim are refused as well, and the folder stays empty, so nothing was written into
    // it.
    EXPECT_FALSE(spool.List().has_value());
    EXPECT_TRUE(spool.Trim());
    EXPECT_EQ(Files(*fs).size(), 0u);
  }
}

TEST_F(SpoolTest, EventBeingSentCountsForTheBound) {
  Spool spool = NewSpool(*mem_);
  // 100 events fill the count bound, so the next store must drop one.
  for (int i = 0; i < 100; ++i) {
    now_ += seconds(1);
    ASSERT_FALSE(spool.Store("agent", std::to_string(i) + "\n"));
  }
  const std::string oldest = spool.List()->front();
  now_ += seconds(1);
  // The claimed event takes a place in the bound: the oldest goes, and the file count stays at
  // 100.
  auto sending = spool.StoreClaimed("agent", "new\n");
  ASSERT_TRUE(sending.has_value()) << sending.error().Text();
  EXPECT_EQ(Files(*mem_).size(), 100u);
  EXPECT_NE(spool.List()->front(), oldest);
  ASSERT_FALSE(spool.Release(*sending));  // the service could not take it: it stays
  EXPECT_EQ(spool.List()->size(), 100u);
  // Once released, the claimed event lists as the newest, because its name is the latest.
  EXPECT_EQ(spool.List()->back(), sending->name);
}

// Claims on real files: one held by this process, one by a child that inherited it, and one
// whose holder is gone. Only the last is put back; a child's claim lasts until the child ends.
TEST_F(SpoolTest, OnlyClaimsThatNoProcessHoldsArePutBack) {
  // Real files are used here, because a claim that survives its process depends on locks held
  // through open descriptors.
  testing_support::TempDir tmp;
  std::string dir = tmp.Join("spool");
  Spool spool = NewSpool(base::OsFileSystem(), dir);
  for (const char* envelope : {"held\n", "abandoned\n"}) ASSERT_FALSE(spool.Store("agent", envelope));
  auto names = *spool.List();
  auto held = spool.Claim(names[0]);
  auto abandoned = spool.Claim(names[1]);
  auto inherited = spool.StoreClaimed("agent", "sent by a child\n");
  ASSERT_TRUE(held && abandoned && inherited);
  // Dropping the claim object closes its descriptor, as if its run had died.
  abandoned->claim.reset();

  base::ChildOptions options;
  options.argv = {"sleep", "600"};
  // The child gets a copy of the claim's descriptor, so the claim stays held while the child
  // lives.
  options.fd3 = inherited->claim->Fd();
  auto child = base::Child::Start(options);
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  // Closes this process's copy, which leaves the child as the only holder.
  inherited->claim.reset();

  // A second Spool on the same folder stands for a later run.
  Spool other_run = NewSpool(base::OsFileSystem(), dir);
  ASSERT_FALSE(other_run.ReleaseInterrupted());
  // Only the abandoned event comes back: held is still claimed by this process, and the inherited
  // event by the child.
  EXPECT_EQ(*other_run.List(), std::vector<std::string>{names[1]});
  ASSERT_FALSE(child->Signal(SIGKILL));
  ASSERT_TRUE(child->Wait().has_value());
  ASSERT_FALSE(other_run.ReleaseInterrupted());
  // Once the child has been killed and reaped, nothing holds the inherited claim, so it comes back
  // as the newest.
  EXPECT_EQ(*other_run.List(), (std::vector<std::string>{names[1], inherited->name}));
  EXPECT_FALSE(spool.Remove(*held));
}

// A sender that has just put its event back may hold its lock a moment longer: a resend then
// leaves the event where it is.
TEST_F(SpoolTest, EventPutBackWhileItsSenderHoldsItIsNotTaken) {
  testing_support::TempDir tmp;
  Spool spool = NewSpool(base::OsFileSystem(), tmp.Join("spool"));
  auto sending = spool.StoreClaimed("agent", "x\n");
  ASSERT_TRUE(sending.has_value()) << sending.error().Text();
  // The event is back in the folder, but the sender's claim object still holds its lock.
  ASSERT_FALSE(spool.Release(*sending));
  auto taken = spool.Claim(sending->name);
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(base::Is(taken.error(), base::ErrLockHeld)) << taken.error().Text();
  EXPECT_EQ(*spool.List(), std::vector<std::string>{sending->name});
  // Dropping the claim frees the lock, so the next Claim succeeds.
  sending->claim.reset();
  taken = spool.Claim(sending->name);
  ASSERT_TRUE(taken.has_value()) << taken.error().Text();
  EXPECT_EQ(taken->envelope, "x\n");
}

TEST_F(SpoolTest, HoldLastsUntilItsTime) {
  Spool spool = NewSpool(*mem_);
  EXPECT_FALSE(spool.Held());
  ASSERT_FALSE(spool.HoldUntil(now_ + seconds(60)));
  EXPECT_TRUE(spool.Held());
  now_ += seconds(60);
  // At exactly the hold time Held is already false: the hold ends at its time, not after it.
  EXPECT_FALSE(spool.Held());
}

TEST_F(SpoolTest, RealFilesWithTheirModesAndNoTemporaryLeft) {
  testing_support::TempDir tmp;
  std::string dir = tmp.Join("var/spool");
  Spool spool = NewSpool(base::OsFileSystem(), dir);
  ASSERT_FALSE(spool.Store("agent", "on disk\n"));
  // A temporary file that a killed run left an hour ago goes; a fresh one may be another
  // run's, and stays.
  auto names = base::OsFileSystem().ReadDir(dir);
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 1u);
  // Moves the clock more than an hour past the stored event.
  now_ += hours(1) + seconds(1);
  // A temporary name built from the first 16 characters of the stored name is stale under the
  // moved clock, so Trim removes it.
  testing_support::WriteFileOrDie(dir + "/." + (*names)[0].substr(0, 16) + "-1-1.tmp", "half");
  // Trim keeps this one; it then sorts first in ReadDir, ahead of the event file.
  testing_support::WriteFileOrDie(dir + "/.9999999999999999-1-1.tmp", "being written");
  EXPECT_EQ(base::OsFileSystem().ReadDir(dir)->size(), 3u) << "listing removes nothing";
  // List skips temporary files.
  EXPECT_EQ(spool.List()->size(), 1u);
  ASSERT_FALSE(spool.Trim());
  names = base::OsFileSystem().ReadDir(dir);
  EXPECT_EQ(names->size(), 2u);
  EXPECT_EQ(names->front(), ".9999999999999999-1-1.tmp");
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir + "/" + (*names)[1]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto event = spool.Claim((*names)[1]);
  ASSERT_TRUE(event.has_value()) << event.error().Text();
  EXPECT_EQ(event->envelope, "on disk\n");
}

// A spool folder as a hostile user of a shared machine may leave it: the spool refuses it and
// leaves what it finds there as it was.
class HostileSpoolTest : public SpoolTest {
 protected:
  // The elsewhere folder holds names shaped like spool entries, so a spool that wandered into it
  // would find something to list, trim or remove; var, at 0755, is the parent of the spool
  // folders.
  void SetUp() override {
    elsewhere_ = tmp_.Join("elsewhere");
    ASSERT_EQ(mkdir(elsewhere_.c_str(), 0700), 0);
    for (const char* name : {"0000000000000001-1-1.event", ".0000000000000001-1-1.tmp", "key.pem.sending"}) {
      testing_support::WriteFileOrDie(elsewhere_ + "/" + name, "precious");
    }
    ASSERT_EQ(mkdir(tmp_.Join("var").c_str(), 0755), 0);
  }
  // The why text need only appear somewhere in Store's error.
  void ExpectRefusedAndUntouched(const std::string& dir, const std::string& why) {
    Spool spool = NewSpool(base::OsFileSystem(), dir);
    base::Error stored = spool.Store("agent", "x\n");
    EXPECT_NE(stored.Text().find(why), std::string::npos) << stored.Text();
    EXPECT_FALSE(spool.StoreClaimed("agent", "x\n").has_value());
    EXPECT_FALSE(spool.List().has_value());
    EXPECT_TRUE(spool.Trim());
    EXPECT_TRUE(spool.ReleaseInterrupted());
    EXPECT_TRUE(spool.HoldUntil(now_ + hours(1)));
    EXPECT_FALSE(spool.Held());
    // ReadDir returns the names sorted, and the dot sorts before the digits.
    EXPECT_EQ(base::OsFileSystem().ReadDir(elsewhere_),
              (std::vector<std::string>{".0000000000000001-1-1.tmp", "0000000000000001-1-1.event", "key.pem.sending"}));
  }
  testing_support::TempDir tmp_;
  std::string elsewhere_;
};

TEST_F(HostileSpoolTest, LinkAtTheFolderIsNotFollowed) {
  // Moves the clock thirty years ahead, so the planted temporary file would be old enough for Trim
  // to remove if the link were followed.
  now_ += hours(24 * 365 * 30);  // the stray temporary file would be stale
  ASSERT_EQ(symlink(elsewhere_.c_str(), tmp_.Join("var/spool").c_str()), 0);
  ExpectRefusedAndUntouched(tmp_.Join("var/spool"), "var/spool: not a directory");
}

TEST_F(HostileSpoolTest, FolderOfAnotherUserIsNotUsed) {
  // Gives elsewhere to a user id 1000 above the effective one; the -1 keeps its group.
  ASSERT_EQ(chown(elsewhere_.c_str(), geteuid() + 1000, static_cast<gid_t>(-1)), 0);
  ExpectRefusedAndUntouched(elsewhere_, "elsewhere: owned by user " + std::to_string(geteuid() + 1000));
}

TEST_F(HostileSpoolTest, EntriesThatAreNoEventFilesAreRemovedAndCountForNothing) {
  const std::string dir = tmp_.Join("var/spool");
  Spool spool = NewSpool(base::OsFileSystem(), dir);
  ASSERT_FALSE(spool.Store("agent", "real\n"));
  now_ += seconds(1);
  // A file that looks stored, elsewhere; an endless device; a FIFO that would block each run;
  // a sparse file bigger than every bound, under the newest name.
  const std::string outside = elsewhere_ + "/0000000000000001-1-1.event";
  // Links an event name to a file outside the spool, which must stay unread and unchanged.
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/0000000000000002-1-1.event").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/0000000000000003-1-1.event").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/0000000000000004-1-1.event").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir + "/.hold").c_str(), 0600), 0);
  testing_support::WriteFileOrDie(dir + "/9999999999999999-1-1.event", "");
  // Makes a sparse file of 30 GiB under the highest name.
  ASSERT_EQ(truncate((dir + "/9999999999999999-1-1.event").c_str(), int64_t{30} << 30), 0);

  // A FIFO named .hold must neither count as a hold nor block.
  EXPECT_FALSE(spool.Held());
  ASSERT_FALSE(spool.Trim());
  EXPECT_EQ(Envelopes(spool), std::vector<std::string>{"real\n"});
  auto left = base::OsFileSystem().ReadDir(dir);
  ASSERT_TRUE(left.has_value());
  // Every planted entry is removed, and only the real event's file remains.
  EXPECT_EQ(left->size(), 1u) << ::testing::PrintToString(*left);
  EXPECT_EQ(base::OsFileSystem().ReadFile(outside).value_or(""), "precious");
}

TEST_F(HostileSpoolTest, LockThatIsNoRegularFileIsNotTaken) {
  ASSERT_EQ(mkfifo((elsewhere_ + "/.lock").c_str(), 0600), 0);
  // A FIFO as the lock file is refused.
  EXPECT_FALSE(SpoolLock::TryTake(base::OsFileSystem(), elsewhere_).has_value());
  ASSERT_EQ(symlink("/etc/passwd", tmp_.Join("var/.lock").c_str()), 0);
  // A symlink as the lock file is refused, even though its target is a regular file.
  EXPECT_FALSE(SpoolLock::TryTake(base::OsFileSystem(), tmp_.Join("var")).has_value());
}

TEST_F(HostileSpoolTest, MissingParentsAreMadeForEveryoneAndOnlyTheSpoolIsClosed) {
  // Sets the umask to 022 so the expected modes are certain; it is restored before any assertion
  // can end the test early.
  mode_t umask_before = umask(022);
  Spool spool = NewSpool(base::OsFileSystem(), tmp_.Join("var/kovrinx/faultrelay.spool"));
  base::Error err = spool.Store("agent", "x\n");
  umask(umask_before);
  ASSERT_FALSE(err) << err.Text();
  struct stat st;
  ASSERT_EQ(stat(tmp_.Join("var/kovrinx").c_str(), &st), 0);
  // Missing parent folders get 0755 from the umask; only the spool folder itself is made 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(tmp_.Join("var/kovrinx/faultrelay.spool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Records the renames and folder syncs of a filesystem, in order.
class SyncRecorder : public base::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  base::Error Rename(const std::string& from, const std::string& to) override {
    // The call is recorded before it is forwarded, so a failing call is recorded too.
    calls.push_back("rename " + to);
    return FileSystemWrapper::Rename(from, to);
  }
  base::Error SyncDir(const std::string& path) override {
    calls.push_back("sync " + path);
    return FileSystemWrapper::SyncDir(path);
  }
  std::vector<std::string> calls;
};

TEST_F(SpoolTest, FolderIsSyncedAfterEachNameItGets) {
  SyncRecorder fs(*mem_);
  Spool spool = NewSpool(fs);
  ASSERT_FALSE(spool.Store("agent", "x\n"));
  ASSERT_FALSE(spool.HoldUntil(now_ + seconds(5)));
  // Store and HoldUntil each rename a file into the folder and then sync the folder, which gives
  // two rename-and-sync pairs.
  ASSERT_EQ(fs.calls.size(), 4u);
  for (size_t i = 0; i < fs.calls.size(); i += 2) {
    EXPECT_TRUE(fs.calls[i].starts_with(std::string("rename ") + kDir + "/")) << fs.calls[i];
    EXPECT_EQ(fs.calls[i + 1], std::string("sync ") + kDir);
  }
}

}  // namespace
}  // namespace sentry
