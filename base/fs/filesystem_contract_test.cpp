// One contract, two filesystems: every test here runs against the operating system's
// filesystem (in a fresh temporary directory) and against the in-memory one, and expects the
// same results and the same error texts and identities from both. It runs again on both
// through the fault-injecting wrapper with no fault planned, which must change nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/fs/faulty_filesystem.h"
#include "base/fs/filesystem.h"
#include "base/fs/mem_filesystem.h"

namespace base {
namespace {

// The OS and in-memory filesystems, each either bare or wrapped in a FaultyFileSystem with no
// fault planned.
enum class Kind { kOs, kMem, kFaultyOs, kFaultyMem };

// Gives each parameter a readable suffix in test names; the return after the switch covers a value
// outside the enumerators.
std::string KindName(const testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::kOs:
      return "Os";
    case Kind::kMem:
      return "Mem";
    case Kind::kFaultyOs:
      return "FaultyOs";
    case Kind::kFaultyMem:
      return "FaultyMem";
  }
  return "Unknown";
}

// fs_ points at the filesystem under test. mem_ and faulty_ own the in-memory filesystem and the
// wrapper when there is one, and faulty_ is declared last, so it is destroyed before mem_.
class FileSystemContractTest : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (OnOs()) {
      const char* tmp = std::getenv("TMPDIR");
      // An empty TMPDIR counts as unset and falls back to /tmp.
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fs_contract_XXXXXX";
      // mkdtemp fills in the XXXXXX of pattern's own buffer, so pattern names the created
      // directory afterwards.
      ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
      root_ = pattern;
      fs_ = &OsFileSystem();
    } else {
      // Each test gets its own in-memory filesystem, so the fixed root cannot clash between tests;
      // it must be made, since the filesystem starts with "/" alone.
      mem_ = NewMemFileSystem();
      fs_ = mem_.get();
      root_ = "/tmp/fs_contract";
      ASSERT_FALSE(fs_->MkdirAll(root_, 0755));
    }
    // Wrapping comes last, so the wrapper forwards to the filesystem fs_ has just been set to.
    if (GetParam() == Kind::kFaultyOs || GetParam() == Kind::kFaultyMem) {
      faulty_ = std::make_unique<FaultyFileSystem>(*fs_);
      fs_ = faulty_.get();
    }
  }

  // Only OS kinds left files on disk; the error_code overload keeps a failed removal from
  // throwing.
  void TearDown() override {
    if (OnOs()) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }

  // A path inside the test's directory, written as given (no cleaning).
  std::string P(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  bool OnOs() const { return GetParam() == Kind::kOs || GetParam() == Kind::kFaultyOs; }

  // The mode a file or directory created with mode gets: the OS applies the umask, the
  // in-memory filesystem stores the mode as given.
  uint32_t Created(uint32_t mode) const {
    if (!OnOs()) return mode;
    // The umask can only be read by setting it, so it is set to 0 and put back at once. With a
    // umask of 022, Created(0666) is 0644 and Created(0600) stays 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & ~static_cast<uint32_t>(mask);
  }

  // Records a failed open and returns nullptr, so callers follow with ASSERT_TRUE.
  std::unique_ptr<File> MustOpen(const std::string& path, int flags, uint32_t mode = 0644) {
    auto file = fs_->OpenFile(path, flags, mode);
    EXPECT_TRUE(file.has_value()) << file.error().Text();
    return file ? std::move(*file) : nullptr;
  }

  // Demands the whole data from a single Write and closes the file, so what follows sees every
  // byte.
  void WriteFile(const std::string& path, std::string_view data) {
    auto file = MustOpen(path, kWriteOnly | kCreate | kTruncate);
    ASSERT_TRUE(file);
    IoResult r = file->Write(data);
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_EQ(r.n, data.size());
    ASSERT_FALSE(file->Close());
  }

  // Returns "<error>" after recording a failed read, so the comparison that follows fails as well.
  std::string ReadBack(const std::string& path) {
    auto data = fs_->ReadFile(path);
    EXPECT_TRUE(data.has_value()) << data.error().Text();
    return data ? *data : "<error>";
  }

  // Makes one Read of at most n bytes and trims the buffer to the count; any error, ErrEOF
  // included, fails the test.
  std::string ReadSome(File& file, size_t n) {
    std::string buf(n, '\0');
    IoResult r = file.Read(buf);
    EXPECT_FALSE(r.err) << r.err.Text();
    buf.resize(r.n);
    return buf;
  }

  FileSystem* fs_ = nullptr;
  std::unique_ptr<FileSystem> mem_;
  std::unique_ptr<FaultyFileSystem> faulty_;
  std::string root_;
};

// An error made from errno e on a path: its text, its errno and the identity it stands for.
void ExpectPathError(const Error& err, std::string_view want_text, int want_errno) {
  EXPECT_EQ(err.Text(), want_text);
  EXPECT_EQ(ErrnoOf(err), want_errno) << err.Text();
  EXPECT_EQ(Is(err, ErrNotExist), want_errno == ENOENT) << err.Text();
  EXPECT_EQ(Is(err, ErrExist), want_errno == EEXIST) << err.Text();
  EXPECT_EQ(Is(err, ErrPermission), want_errno == EACCES || want_errno == EPERM) << err.Text();
}

template <class T>
Error ErrorOf(const std::expected<T, Error>& result) {
  EXPECT_FALSE(result.has_value());
  return result.has_value() ? Error() : result.error();
}

// --- Opening and creating -----------------------------------------------------------------

TEST_P(FileSystemContractTest, CreateWriteAndReadBack) {
  // mtime is in whole seconds, so the bounds below allow one second on either side of the write.
  int64_t before = std::time(nullptr);
  WriteFile(P("a.log"), "hello, world");
  EXPECT_EQ(ReadBack(P("a.log")), "hello, world");

  auto info = fs_->Stat(P("a.log"));
  ASSERT_TRUE(info.has_value()) << info.error().Text();
  // 12 is the length of "hello, world".
  EXPECT_EQ(info->size, 12);
  EXPECT_FALSE(info->is_dir);
  EXPECT_EQ(info->mode, Created(0644));
  EXPECT_GE(info->mtime_unix, before - 1);
  EXPECT_LE(info->mtime_unix, std::time(nullptr) + 1);

  auto file = fs_->Open(P("a.log"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(ReadSome(**file, 5), "hello");
  // The second Read continues from position 5 and asks for 100 bytes, but only the last 7 remain.
  EXPECT_EQ(ReadSome(**file, 100), ", world");
}

TEST_P(FileSystemContractTest, CreatedModeIsKept) {
  auto file = MustOpen(P("private"), kWriteOnly | kCreate, 0600);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Stat()->mode, Created(0600));
  EXPECT_EQ(fs_->Stat(P("private"))->mode, Created(0600));
  // The mode applies only when the file is created.
  auto again = MustOpen(P("private"), kWriteOnly | kCreate, 0666);
  // Still 0600, although the second open with kCreate asked for 0666.
  EXPECT_EQ(fs_->Stat(P("private"))->mode, Created(0600));
}

TEST_P(FileSystemContractTest, ChmodSetsTheModeExactlyAndChownCanLeaveBoth) {
  auto file = MustOpen(P("f"), kWriteOnly | kCreate, 0600);
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->Chmod(0666));  // the umask does not apply
  EXPECT_EQ(fs_->Stat(P("f"))->mode, 0666u);
  const FileInfo before = *file->Stat();
  ASSERT_FALSE(file->Chown(-1, -1));
  // Giving the file its current owner and group needs no privilege and must change nothing.
  ASSERT_FALSE(file->Chown(before.uid, before.gid));
  EXPECT_EQ(fs_->Stat(P("f"))->uid, before.uid);
  EXPECT_EQ(fs_->Stat(P("f"))->gid, before.gid);
}

// A path that names no regular file is refused before anything is opened, whatever the flags.
TEST_P(FileSystemContractTest, RegularOnlyRefusesWhatIsNoRegularFile) {
  ASSERT_FALSE(fs_->MkdirAll(P("d"), 0755));
  // Even flag sets that create or truncate must leave the directory untouched and open nothing.
  for (int flags : {int{kReadOnly}, kWriteOnly | kCreate, kReadWrite | kCreate | kTruncate}) {
    Error err = ErrorOf(fs_->OpenFile(P("d"), flags | kRegularOnly, 0644));
    EXPECT_EQ(err.Text(), "open " + P("d") + ": not a regular file");
    EXPECT_TRUE(Is(err, ErrNotRegular));
    // The refusal is no system call's error, so it carries no errno.
    EXPECT_EQ(ErrnoOf(err), 0);
  }
  WriteFile(P("f"), "x");
  EXPECT_TRUE(fs_->OpenFile(P("f"), kReadOnly | kRegularOnly, 0).has_value());
  // Without kCreate a missing file stays ENOENT; kRegularOnly adds no error of its own.
  ExpectPathError(ErrorOf(fs_->OpenFile(P("missing"), kReadOnly | kRegularOnly, 0)),
                  "open " + P("missing") + ": no such file or directory", ENOENT);
  auto created = MustOpen(P("new"), kWriteOnly | kCreate | kRegularOnly);
  EXPECT_TRUE(created && fs_->Stat(P("new")).has_value());
}

// A link to an existing file, a link that points to itself and a FIFO must each be refused, with
// every flag set.
TEST(OsFileSystemTest, RegularOnlyNeitherFollowsLinksNorOpensFifos) {
  char pattern[] = "/tmp/fs_regular_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_symlink("/etc/hostname", dir + "/link");
  std::filesystem::create_symlink(dir + "/loop", dir + "/loop");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  for (const char* name : {"link", "loop", "fifo"}) {
    for (int flags : {int{kReadOnly}, kWriteOnly | kAppend, kReadWrite | kCreate | kTruncate}) {
      // A FIFO without a writer would block a plain open for reading for ever.
      auto file = OsFileSystem().OpenFile(dir + "/" + name, flags | kRegularOnly, 0644);
      ASSERT_FALSE(file.has_value()) << name;
      EXPECT_TRUE(Is(file.error(), ErrNotRegular)) << name << ": " << file.error().Text();
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link"));  // nothing created through it
  // Without an error_code, a failed removal throws and fails the test.
  std::filesystem::remove_all(dir);
}

TEST_P(FileSystemContractTest, OpenMissingFileIsNotExist) {
  ExpectPathError(ErrorOf(fs_->Open(P("nope"))), "open " + P("nope") + ": no such file or directory", ENOENT);
  ExpectPathError(ErrorOf(fs_->OpenFile(P("nope"), kReadWrite, 0644)),
                  "open " + P("nope") + ": no such file or directory", ENOENT);
  // The empty path is a missing file, and the text keeps the empty path between "open" and the
  // colon.
  ExpectPathError(ErrorOf(fs_->Open("")), "open : no such file or directory", ENOENT);
}

// A NUL byte would cut the path short at the system call and name another file.
TEST_P(FileSystemContractTest, PathWithNulIsInvalid) {
  // The path is the name of f followed by a NUL and an "x"; every call must reject it with EINVAL
  // instead of acting on f.
  const std::string nul = P("f") + std::string("\0x", 2);
  ASSERT_TRUE(fs_->OpenFile(P("f"), kWriteOnly | kCreate, 0644).has_value());
  ExpectPathError(ErrorOf(fs_->OpenFile(nul, kWriteOnly | kCreate, 0644)), "open " + nul + ": invalid argument",
                  EINVAL);
  EXPECT_EQ(ErrnoOf(ErrorOf(fs_->Stat(nul))), EINVAL);
  EXPECT_EQ(ErrnoOf(fs_->Remove(nul)), EINVAL);
  EXPECT_EQ(ErrnoOf(fs_->Rename(P("f"), nul)), EINVAL);
  // None of the rejected calls removed or renamed f.
  EXPECT_TRUE(fs_->Stat(P("f")).has_value());
}

TEST_P(FileSystemContractTest, CreateNeedsAnExistingParent) {
  ExpectPathError(ErrorOf(fs_->OpenFile(P("no/dir/f"), kWriteOnly | kCreate, 0644)),
                  "open " + P("no/dir/f") + ": no such file or directory", ENOENT);
  // ".." is walked, not cleaned away: the missing element still counts.
  ExpectPathError(ErrorOf(fs_->Open(P("missing/../"))), "open " + P("missing/../") + ": no such file or directory",
                  ENOENT);
  // The failed create made no parent directory along the way.
  EXPECT_TRUE(Is(ErrorOf(fs_->Stat(P("no"))), ErrNotExist));
}

TEST_P(FileSystemContractTest, PathThroughAFileIsNotADirectory) {
  WriteFile(P("f"), "x");
  // A trailing "/" or "/." asks for a directory, so each path through the regular file fails with
  // ENOTDIR.
  for (std::string path : {P("f/x"), P("f/"), P("f/.")}) {
    ExpectPathError(ErrorOf(fs_->Open(path)), "open " + path + ": not a directory", ENOTDIR);
  }
  ExpectPathError(ErrorOf(fs_->OpenFile(P("f/x"), kWriteOnly | kCreate, 0644)),
                  "open " + P("f/x") + ": not a directory", ENOTDIR);
  ExpectPathError(ErrorOf(fs_->Stat(P("f/"))), "stat " + P("f/") + ": not a directory", ENOTDIR);
}

TEST_P(FileSystemContractTest, DirectoryCannotBeOpenedForWriting) {
  ASSERT_FALSE(fs_->MkdirAll(P("d"), 0755));
  // Each case asks to write, create or cut, and each is refused with EISDIR.
  const int cases[] = {kWriteOnly, kReadWrite, kReadOnly | kCreate, kWriteOnly | kCreate | kTruncate,
                       kReadOnly | kTruncate};
  for (int flags : cases) {
    ExpectPathError(ErrorOf(fs_->OpenFile(P("d"), flags, 0644)), "open " + P("d") + ": is a directory", EISDIR);
  }
  // A name ending in "/" is a directory's, so it cannot be created as a file.
  ExpectPathError(ErrorOf(fs_->OpenFile(P("new/"), kWriteOnly | kCreate, 0644)),
                  "open " + P("new/") + ": is a directory", EISDIR);
  // The refused create left nothing under the name without its slash.
  EXPECT_TRUE(Is(ErrorOf(fs_->Stat(P("new"))), ErrNotExist));
}

TEST_P(FileSystemContractTest, DirectoryOpensReadOnlyButDoesNotRead) {
  ASSERT_FALSE(fs_->MkdirAll(P("d"), 0755));
  // A trailing slash is fine on a directory, and a plain Open is read-only, so the open succeeds.
  auto dir = fs_->Open(P("d/"));
  ASSERT_TRUE(dir.has_value()) << dir.error().Text();
  auto info = (*dir)->Stat();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->is_dir);
  char buf[8];
  ExpectPathError((*dir)->Read(buf).err, "read " + P("d/") + ": is a directory", EISDIR);
  // ReadFile's error names the read, because opening the directory read-only succeeds and only
  // reading it fails.
  ExpectPathError(ErrorOf(fs_->ReadFile(P("d"))), "read " + P("d") + ": is a directory", EISDIR);
  EXPECT_FALSE((*dir)->Close());
}

TEST_P(FileSystemContractTest, ExclusiveCreate) {
  auto file = MustOpen(P("x"), kWriteOnly | kCreate | kExclusive);
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->Close());
  Error err = ErrorOf(fs_->OpenFile(P("x"), kWriteOnly | kCreate | kExclusive, 0644));
  ExpectPathError(err, "open " + P("x") + ": file exists", EEXIST);
  ASSERT_FALSE(fs_->MkdirAll(P("d"), 0755));
  // Exclusive create on a directory reports EEXIST, not EISDIR.
  ExpectPathError(ErrorOf(fs_->OpenFile(P("d"), kReadOnly | kCreate | kExclusive, 0644)),
                  "open " + P("d") + ": file exists", EEXIST);
}

TEST_P(FileSystemContractTest, TruncateFlagCutsAndItsAbsenceOverwritesInPlace) {
  WriteFile(P("t"), "abcdef");
  {
    // Without kTruncate the write replaces the first two bytes, so "abcdef" becomes "XYcdef"; the
    // handle is closed when the block ends.
    auto file = MustOpen(P("t"), kWriteOnly);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Write("XY").n, 2u);
  }
  EXPECT_EQ(ReadBack(P("t")), "XYcdef");
  auto file = MustOpen(P("t"), kReadWrite | kTruncate);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Stat()->size, 0);
  EXPECT_EQ(ReadBack(P("t")), "");
  // Linux cuts the file even when it is opened read-only.
  WriteFile(P("r"), "abc");
  // Kept open only to show that the open itself cut the file.
  auto ro = MustOpen(P("r"), kReadOnly | kTruncate);
  EXPECT_EQ(ReadBack(P("r")), "");
}

TEST_P(FileSystemContractTest, AppendWritesAtTheEndWhereverThePositionIs) {
  WriteFile(P("q"), "head");
  auto file = MustOpen(P("q"), kReadWrite | kAppend);
  ASSERT_TRUE(file);
  // The read moves the position to 2, yet the write still lands at the end, leaving the position
  // at 4 + 2 = 6.
  EXPECT_EQ(ReadSome(*file, 2), "he");
  IoResult w = file->Write("+1");
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.n, 2u);
  EXPECT_EQ(*file->Seek(0, Whence::kCurrent), 6);  // the write moved the position to the end
  ASSERT_EQ(*file->Seek(0, Whence::kStart), 0);
  EXPECT_FALSE(file->Write("+2").err);
  EXPECT_EQ(ReadBack(P("q")), "head+1+2");
  // Another handle's appends land after this one's, never over them.
  auto other = MustOpen(P("q"), kWriteOnly | kAppend);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->Write("+3").err);
  // other's "+3" came first, so this handle's "+4" lands after it.
  EXPECT_FALSE(file->Write("+4").err);
  EXPECT_EQ(ReadBack(P("q")), "head+1+2+3+4");
}

TEST_P(FileSystemContractTest, PathIsKeptAsGivenAndElementsResolve) {
  ASSERT_FALSE(fs_->MkdirAll(P("d"), 0755));
  // Doubled slashes, "." and ".." resolve to d/f, but the path is kept as written.
  std::string odd = root_ + "//d/./../d//f";
  auto file = MustOpen(odd, kWriteOnly | kCreate);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Path(), odd);
  EXPECT_FALSE(file->Write("via odd path").err);
  EXPECT_EQ(ReadBack(P("d/f")), "via odd path");
  ASSERT_FALSE(file->Close());
  // The error for the second Close quotes the path exactly as it was given to the open.
  ExpectPathError(file->Close(), "close " + odd + ": bad file descriptor", EBADF);
}

// --- Reading, writing and positions ---------------------------------------------------------

TEST_P(FileSystemContractTest, ReadAtEndIsEOF) {
  WriteFile(P("e"), "abc");
  auto file = fs_->Open(P("e"));
  ASSERT_TRUE(file.has_value());
  char buf[8];
  IoResult r = (*file)->Read(buf);
  EXPECT_EQ(r.n, 3u);
  EXPECT_FALSE(r.err);
  r = (*file)->Read(buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err, ErrEOF);  // the sentinel itself, as readers compare it
  r = (*file)->Read(std::span<char>());
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.err);  // an empty read asks nothing, even at the end
  // Seeking past the end is allowed; the read there finds ErrEOF.
  ASSERT_EQ(*(*file)->Seek(10, Whence::kStart), 10);
  EXPECT_EQ((*file)->Read(buf).err, ErrEOF);

  WriteFile(P("empty"), "");
  EXPECT_EQ(ReadBack(P("empty")), "");
  auto empty = fs_->Open(P("empty"));
  EXPECT_EQ((*empty)->Read(buf).err, ErrEOF);
}

TEST_P(FileSystemContractTest, ReadFileReadsLargeFilesWhole) {
  // The bytes vary with their position, NUL included, so a lost, repeated or cut chunk changes the
  // result.
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  WriteFile(P("big"), big);
  EXPECT_EQ(ReadBack(P("big")), big);
  // ReadFile's error for a missing file names the open.
  ExpectPathError(ErrorOf(fs_->ReadFile(P("none"))), "open " + P("none") + ": no such file or directory", ENOENT);
}

TEST_P(FileSystemContractTest, HandleDirectionIsEnforced) {
  WriteFile(P("f"), "data");
  auto ro = fs_->Open(P("f"));
  ASSERT_TRUE(ro.has_value());
  ExpectPathError((*ro)->Write("x").err, "write " + P("f") + ": bad file descriptor", EBADF);
  // Even an empty write must check the handle's direction.
  ExpectPathError((*ro)->Write("").err, "write " + P("f") + ": bad file descriptor", EBADF);
  // Truncating through a read-only handle is EINVAL, not EBADF.
  ExpectPathError((*ro)->Truncate(0), "truncate " + P("f") + ": invalid argument", EINVAL);
  auto wo = MustOpen(P("f"), kWriteOnly);
  ASSERT_TRUE(wo);
  char buf[4];
  ExpectPathError(wo->Read(buf).err, "read " + P("f") + ": bad file descriptor", EBADF);
  // The refused write and truncate left the data as it was.
  EXPECT_EQ(ReadBack(P("f")), "data");
}

TEST_P(FileSystemContractTest, Seek) {
  WriteFile(P("s"), "0123456789");
  auto file = MustOpen(P("s"), kReadWrite);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file->Seek(4, Whence::kStart), 4);
  EXPECT_EQ(ReadSome(*file, 2), "45");
  // From position 6, -3 lands on 3.
  EXPECT_EQ(*file->Seek(-3, Whence::kCurrent), 3);
  EXPECT_EQ(ReadSome(*file, 1), "3");
  // From the end at 10, -1 lands on 9; the read below asks for 5 bytes but gets only the last one.
  EXPECT_EQ(*file->Seek(-1, Whence::kEnd), 9);
  EXPECT_EQ(ReadSome(*file, 5), "9");
  EXPECT_EQ(*file->Seek(0, Whence::kCurrent), 10);
  // Each of these would land at -1: 0 - 1, 10 - 11 and 10 - 11.
  const std::pair<int64_t, Whence> before_start[] = {
      {-1, Whence::kStart}, {-11, Whence::kCurrent}, {-11, Whence::kEnd}};
  for (auto [offset, whence] : before_start) {
    ExpectPathError(ErrorOf(file->Seek(offset, whence)), "seek " + P("s") + ": invalid argument", EINVAL);
  }
  EXPECT_EQ(*file->Seek(0, Whence::kCurrent), 10);  // a failed seek leaves the position
  // Writing past the end leaves a hole of zero bytes.
  EXPECT_EQ(*file->Seek(12, Whence::kStart), 12);
  // The write at 12 in a 10-byte file leaves bytes 10 and 11 zero, for a size of 13.
  EXPECT_EQ(file->Write("Z").n, 1u);
  EXPECT_EQ(ReadBack(P("s")), std::string("0123456789\0\0Z", 13));
}

TEST_P(FileSystemContractTest, TruncateShrinksAndExtendsWithoutMoving) {
  WriteFile(P("t"), "0123456789");
  auto file = MustOpen(P("t"), kReadWrite);
  ASSERT_TRUE(file);
  ASSERT_EQ(*file->Seek(8, Whence::kStart), 8);
  // Cuts the file to 4 bytes below the position of 8, which stays where it was.
  EXPECT_FALSE(file->Truncate(4));
  EXPECT_EQ(file->Stat()->size, 4);
  EXPECT_EQ(*file->Seek(0, Whence::kCurrent), 8);
  // Growing again fills the new bytes with zeros.
  EXPECT_FALSE(file->Truncate(6));
  EXPECT_EQ(ReadBack(P("t")), std::string("0123\0\0", 6));
  ExpectPathError(file->Truncate(-1), "truncate " + P("t") + ": invalid argument", EINVAL);
  EXPECT_FALSE(file->Truncate(0));
  EXPECT_EQ(fs_->Stat(P("t"))->size, 0);
}

TEST_P(FileSystemContractTest, SizeFollowsWritesBeforeClose) {
  // Stat by handle and by path must both see unclosed, unsynced writes.
  auto file = MustOpen(P("g"), kReadWrite | kCreate | kExclusive);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Stat()->size, 0);
  EXPECT_EQ(file->Write("12345").n, 5u);
  EXPECT_EQ(file->Stat()->size, 5);
  EXPECT_EQ(fs_->Stat(P("g"))->size, 5);
  EXPECT_FALSE(file->Sync());
  auto ro = fs_->Open(P("g"));
  ASSERT_TRUE(ro.has_value());
  EXPECT_FALSE((*ro)->Sync());  // a read-only handle may be synced too
}

TEST_P(FileSystemContractTest, HandlesShareTheFileButNotThePosition) {
  auto writer = MustOpen(P("shared"), kWriteOnly | kCreate);
  auto reader = fs_->Open(P("shared"));
  ASSERT_TRUE(writer && reader.has_value());
  EXPECT_EQ(writer->Write("first").n, 5u);
  // The reader's position is its own: it reads from 0 while the writer is at 5, and later goes on
  // from 3.
  EXPECT_EQ(ReadSome(**reader, 3), "fir");
  EXPECT_EQ(writer->Write("+second").n, 7u);
  EXPECT_EQ(ReadSome(**reader, 100), "st+second");
}

TEST_P(FileSystemContractTest, EveryCallAfterCloseFails) {
  WriteFile(P("c"), "abc");
  auto file = MustOpen(P("c"), kReadWrite);
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->Close());
  const std::string p = P("c");
  char buf[4];
  ExpectPathError(file->Read(buf).err, "read " + p + ": bad file descriptor", EBADF);
  ExpectPathError(file->Write("x").err, "write " + p + ": bad file descriptor", EBADF);
  ExpectPathError(ErrorOf(file->Seek(0, Whence::kStart)), "seek " + p + ": bad file descriptor", EBADF);
  ExpectPathError(file->Sync(), "sync " + p + ": bad file descriptor", EBADF);
  ExpectPathError(file->Truncate(0), "truncate " + p + ": bad file descriptor", EBADF);
  ExpectPathError(ErrorOf(file->Stat()), "stat " + p + ": bad file descriptor", EBADF);
  ExpectPathError(file->Close(), "close " + p + ": bad file descriptor", EBADF);
  // Path still answers after Close; only the operations fail.
  EXPECT_EQ(file->Path(), p);
  EXPECT_EQ(ReadBack(p), "abc");
}

// --- Names: remove, rename, directories ----------------------------------------------------

TEST_P(FileSystemContractTest, RemovedFileStaysUsableThroughItsHandle) {
  WriteFile(P("gone"), "before");
  auto file = MustOpen(P("gone"), kReadWrite);
  ASSERT_TRUE(file);
  // Removing the name does not close the open handle.
  ASSERT_FALSE(fs_->Remove(P("gone")));
  ExpectPathError(ErrorOf(fs_->Stat(P("gone"))), "stat " + P("gone") + ": no such file or directory", ENOENT);
  EXPECT_EQ(ReadSome(*file, 100), "before");
  EXPECT_EQ(file->Write("+after").n, 6u);
  // 6 bytes read plus 6 appended make 12.
  EXPECT_EQ(file->Stat()->size, 12);
  // A new file of the same name is a different file.
  WriteFile(P("gone"), "new");
  ASSERT_EQ(*file->Seek(0, Whence::kStart), 0);
  // The handle still reaches the removed file; the new "gone" is a different file.
  EXPECT_EQ(ReadSome(*file, 100), "before+after");
  EXPECT_EQ(ReadBack(P("gone")), "new");
}

TEST_P(FileSystemContractTest, RenamedFileStaysUsableThroughItsHandle) {
  // The handle follows the file through the rename, so the later write lands under the new name.
  auto file = MustOpen(P("a_tmp"), kReadWrite | kCreate | kTruncate);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Write("header").n, 6u);
  ASSERT_FALSE(fs_->Rename(P("a_tmp"), P("a")));
  EXPECT_EQ(file->Write("+frame").n, 6u);
  EXPECT_EQ(file->Path(), P("a_tmp"));  // the name it was opened under
  EXPECT_EQ(ReadBack(P("a")), "header+frame");
  EXPECT_TRUE(Is(ErrorOf(fs_->Stat(P("a_tmp"))), ErrNotExist));
}

TEST_P(FileSystemContractTest, RenameReplacesTheTargetFile) {
  WriteFile(P("new"), "new bytes");
  WriteFile(P("old"), "old bytes");
  auto old_handle = fs_->Open(P("old"));
  ASSERT_TRUE(old_handle.has_value());
  ASSERT_FALSE(fs_->Rename(P("new"), P("old")));
  EXPECT_EQ(ReadBack(P("old")), "new bytes");
  EXPECT_TRUE(Is(ErrorOf(fs_->Stat(P("new"))), ErrNotExist));
  // The handle opened before the rename still reads the replaced file.
  EXPECT_EQ(ReadSome(**old_handle, 100), "old bytes");
  // Renaming a file onto itself changes nothing.
  ASSERT_FALSE(fs_->Rename(P("old"), P("old")));
  // Renaming onto itself left the contents unchanged.
  EXPECT_EQ(ReadBack(P("old")), "new bytes");
}

TEST_P(FileSystemContractTest, RenameMovesDirectoriesWithTheirContents) {
  ASSERT_FALSE(fs_->MkdirAll(P("d/sub"), 0755));
  WriteFile(P("d/sub/f"), "inside");
  ASSERT_FALSE(fs_->MkdirAll(P("empty"), 0755));
  ASSERT_FALSE(fs_->Rename(P("d"), P("empty")));  // an empty directory is replaced
  EXPECT_EQ(ReadBack(P("empty/sub/f")), "inside");
  EXPECT_TRUE(Is(ErrorOf(fs_->Stat(P("d"))), ErrNotExist));
  // Trailing slashes are accepted on both names of a directory, and the target need not exist.
  ASSERT_FALSE(fs_->Rename(P("empty/sub/"), P("moved/")));
  EXPECT_EQ(ReadBack(P("moved/f")), "inside");
}

TEST_P(FileSystemContractTest, RenameErrors) {
  WriteFile(P("f"), "file");
  WriteFile(P("g"), "other");
  ASSERT_FALSE(fs_->MkdirAll(P("d/inner"), 0755));
  ASSERT_FALSE(fs_->MkdirAll(P("full/x"), 0755));
  // A trailing slash on f demands a directory (ENOTDIR); a file onto a directory is EISDIR; a
  // directory onto a file is ENOTDIR; a directory onto a non-empty one is ENOTEMPTY; a directory
  // into itself or into a path below it is EINVAL.
  struct Case {
    std::string from, to;
    std::string message;
    int errno_value;
  } cases[] = {
      {P("missing"), P("x"), "no such file or directory", ENOENT},
      {P("f"), P("nodir/x"), "no such file or directory", ENOENT},
      {P("f"), P("g/x"), "not a directory", ENOTDIR},
      {P("f/"), P("h"), "not a directory", ENOTDIR},
      {P("f"), P("h/"), "not a directory", ENOTDIR},
      {P("f"), P("d"), "is a directory", EISDIR},
      {P("d"), P("f"), "not a directory", ENOTDIR},
      {P("d"), P("full"), "directory not empty", ENOTEMPTY},
      {P("d"), P("d/inner/x"), "invalid argument", EINVAL},
      {P("d"), P("d/inner"), "invalid argument", EINVAL},
  };
  for (const Case& c : cases) {
    // A rename error names both paths, source first.
    ExpectPathError(fs_->Rename(c.from, c.to), "rename " + c.from + " " + c.to + ": " + c.message, c.errno_value);
  }
  // Nothing moved.
  EXPECT_EQ(ReadBack(P("f")), "file");
  EXPECT_EQ(ReadBack(P("g")), "other");
  EXPECT_TRUE(fs_->Stat(P("d/inner"))->is_dir);
  EXPECT_TRUE(fs_->Stat(P("full/x"))->is_dir);
}

TEST_P(FileSystemContractTest, Remove) {
  WriteFile(P("f"), "x");
  ASSERT_FALSE(fs_->Remove(P("f")));
  EXPECT_TRUE(Is(ErrorOf(fs_->Stat(P("f"))), ErrNotExist));
  // Removing the same name a second time finds nothing.
  ExpectPathError(fs_->Remove(P("f")), "remove " + P("f") + ": no such file or directory", ENOENT);

  ASSERT_FALSE(fs_->MkdirAll(P("d/sub"), 0755));
  ExpectPathError(fs_->Remove(P("d")), "remove " + P("d") + ": directory not empty", ENOTEMPTY);
  // A trailing slash is fine on a directory, and once sub is gone d is empty and can be removed.
  ASSERT_FALSE(fs_->Remove(P("d/sub/")));
  ASSERT_FALSE(fs_->Remove(P("d")));
  EXPECT_TRUE(Is(ErrorOf(fs_->Stat(P("d"))), ErrNotExist));

  WriteFile(P("g"), "x");
  ExpectPathError(fs_->Remove(P("g/")), "remove " + P("g/") + ": not a directory", ENOTDIR);
  ExpectPathError(fs_->Remove(P("g/x")), "remove " + P("g/x") + ": not a directory", ENOTDIR);
  ExpectPathError(fs_->Remove(P("none/x")), "remove " + P("none/x") + ": no such file or directory", ENOENT);
  ASSERT_FALSE(fs_->MkdirAll(P("e"), 0755));
  // Removing a directory through "." is EINVAL, even though e is empty.
  ExpectPathError(fs_->Remove(P("e/.")), "remove " + P("e/.") + ": invalid argument", EINVAL);
  EXPECT_EQ(ReadBack(P("g")), "x");
}

TEST_P(FileSystemContractTest, MkdirAllMakesMissingParents) {
  // Every missing parent is created with the same requested mode.
  ASSERT_FALSE(fs_->MkdirAll(P("a/b/c"), 0755));
  for (std::string path : {P("a"), P("a/b"), P("a/b/c")}) {
    auto info = fs_->Stat(path);
    ASSERT_TRUE(info.has_value()) << info.error().Text();
    EXPECT_TRUE(info->is_dir);
    EXPECT_EQ(info->mode, Created(0755));
  }
  EXPECT_FALSE(fs_->MkdirAll(P("a/b/c"), 0755));  // already there
  EXPECT_FALSE(fs_->MkdirAll(P("a/b"), 0755));
  // Doubled and trailing slashes are accepted, and the mode 0700 reaches the new directory.
  EXPECT_FALSE(fs_->MkdirAll(P("x//y/"), 0700));
  EXPECT_EQ(fs_->Stat(P("x/y"))->mode, Created(0700));
  WriteFile(P("a/b/c/f"), "deep");
  EXPECT_EQ(ReadBack(P("a/b/c/f")), "deep");
  // The existing root, and "/" itself, count as success.
  EXPECT_FALSE(fs_->MkdirAll(root_, 0755));
  EXPECT_FALSE(fs_->MkdirAll("/", 0755));
}

TEST_P(FileSystemContractTest, MkdirAllOverOrUnderAFileIsNotADirectory) {
  WriteFile(P("f"), "x");
  // The error names the system call, "mkdir", whatever the method is called.
  ExpectPathError(fs_->MkdirAll(P("f"), 0755), "mkdir " + P("f") + ": not a directory", ENOTDIR);
  // The error names the file in the way, as the OS filesystem finds it.
  ExpectPathError(fs_->MkdirAll(P("f/sub/deeper"), 0755), "mkdir " + P("f") + ": not a directory", ENOTDIR);
  EXPECT_FALSE(fs_->Stat(P("f"))->is_dir);
  // The empty path is ENOENT.
  ExpectPathError(fs_->MkdirAll("", 0755), "mkdir : no such file or directory", ENOENT);
}

TEST_P(FileSystemContractTest, StatErrors) {
  ExpectPathError(ErrorOf(fs_->Stat(P("none"))), "stat " + P("none") + ": no such file or directory", ENOENT);
  ExpectPathError(ErrorOf(fs_->Stat(P("none/x"))), "stat " + P("none/x") + ": no such file or directory", ENOENT);
  WriteFile(P("f"), "x");
  ExpectPathError(ErrorOf(fs_->Stat(P("f/x"))), "stat " + P("f/x") + ": not a directory", ENOTDIR);
  auto root = fs_->Stat("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->is_dir);
}

TEST_P(FileSystemContractTest, ReadDirListsNamesInByteOrder) {
  ASSERT_FALSE(fs_->MkdirAll(P("d/sub"), 0755));
  // Upper case, lower case and a leading dot are mixed, so byte order shows.
  for (const char* name : {"b", ".hidden", "a", "B"}) WriteFile(P(std::string("d/") + name), "x");
  auto names = fs_->ReadDir(P("d"));
  ASSERT_TRUE(names.has_value()) << names.error().Text();
  // In byte order '.' comes before 'B', and 'B' before the lower-case letters; the subdirectory is
  // listed as well.
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "B", "a", "b", "sub"}));
  EXPECT_EQ(fs_->ReadDir(P("d/sub"))->size(), 0u);
  ExpectPathError(ErrorOf(fs_->ReadDir(P("none"))), "readdir " + P("none") + ": no such file or directory", ENOENT);
  ExpectPathError(ErrorOf(fs_->ReadDir(P("d/a"))), "readdir " + P("d/a") + ": not a directory", ENOTDIR);
}

TEST_P(FileSystemContractTest, SetModTimeSetsTheWholeSecond) {
  WriteFile(P("f"), "x");
  // The time is set and read back exactly, with no rounding.
  ASSERT_FALSE(fs_->SetModTime(P("f"), 1700000000));
  EXPECT_EQ(fs_->Stat(P("f"))->mtime_unix, 1700000000);
  // The error names the system call "utimes".
  ExpectPathError(fs_->SetModTime(P("none"), 1), "utimes " + P("none") + ": no such file or directory", ENOENT);
}

// The batch writer uses the filesystem from several threads: each writes its own file and
// all append to one shared file.
TEST_P(FileSystemContractTest, UsableFromSeveralThreads) {
  // 4 threads times 200 records of 16 bytes make 12800 bytes in the shared file and 3200 in each
  // thread's own file.
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  const std::string record = "0123456789abcdef";
  ASSERT_FALSE(fs_->MkdirAll(P("gw"), 0755));
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed.
  std::vector<std::string> failures(kThreads);
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string own = P("gw/own" + std::to_string(t));
      // Every thread opens the shared file with its own handle and kAppend, so no two writes land
      // at the same offset.
      auto mine = fs_->OpenFile(own, kWriteOnly | kCreate | kTruncate, 0644);
      auto shared = fs_->OpenFile(P("gw/shared"), kWriteOnly | kCreate | kAppend, 0644);
      if (!mine || !shared) {
        failures[t] = "open failed";
        return;
      }
      for (int i = 0; i < kRecords; ++i) {
        // A failed or short write ends the thread, because the counts checked below would be off
        // anyway.
        if ((*mine)->Write(record).n != record.size() || (*shared)->Write(record).n != record.size()) {
          failures[t] = "short write";
          return;
        }
        // A failed Stat is recorded but does not stop the writing.
        if (!fs_->Stat(own)) failures[t] = "stat failed";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(fs_->Stat(P("gw/own" + std::to_string(t)))->size, kRecords * 16);
  }
  std::string all = ReadBack(P("gw/shared"));
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kRecords * 16));
  // Every 16-byte slice must be one whole record, so appends from different threads never
  // interleave inside a write.
  for (size_t i = 0; i < all.size(); i += 16) ASSERT_EQ(all.substr(i, 16), record) << i;
}

// Together with the next line this gives four kinds, so each TEST_P above runs four times.
INSTANTIATE_TEST_SUITE_P(BothFileSystems, FileSystemContractTest, testing::Values(Kind::kOs, Kind::kMem), KindName);
// A wrapper with no fault planned must pass every contract test unchanged.
INSTANTIATE_TEST_SUITE_P(ThroughTheFaultInjector, FileSystemContractTest,
                         testing::Values(Kind::kFaultyOs, Kind::kFaultyMem), KindName);

// --- Where the two can only differ ----------------------------------------------------------

TEST(OsFileSystemTest, FileHasADescriptorUntilClosed) {
  char dir[] = "/tmp/fs_fd_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/f";
  auto file = OsFileSystem().OpenFile(path, kWriteOnly | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  EXPECT_GE((*file)->Fd(), 0);
  EXPECT_FALSE((*file)->Close());
  // Close releases the descriptor, and Fd reports -1 from then on.
  EXPECT_EQ((*file)->Fd(), -1);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(MemFileSystemTest, FilesHaveNoDescriptor) {
  auto fs = NewMemFileSystem();
  auto file = fs->OpenFile("/f", kWriteOnly | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)->Fd(), -1);
}

TEST(MemFileSystemTest, StartsWithTheRootOnlyAndResolvesRelativePathsFromIt) {
  auto fs = NewMemFileSystem();
  auto root = fs->Stat("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->is_dir);
  // The root comes with mode 0755; everything else, /tmp included, must be made first.
  EXPECT_EQ(root->mode, 0755u);
  EXPECT_TRUE(Is(ErrorOf(fs->Stat("/tmp")), ErrNotExist));
  // A relative path resolves from the root, so "q" becomes /q.
  ASSERT_FALSE(fs->MkdirAll("q", 0755));
  EXPECT_TRUE(fs->Stat("/q")->is_dir);
  // ".." at the root stays at the root, as on the OS.
  EXPECT_TRUE(fs->Stat("/../q")->is_dir);
}

TEST(MemFileSystemTest, OpenFilesOutliveTheFileSystem) {
  auto fs = NewMemFileSystem();
  auto file = fs->OpenFile("/f", kReadWrite | kCreate, 0644);
  ASSERT_TRUE(file.has_value());
  fs.reset();
  // The open file keeps working after the filesystem object is gone.
  EXPECT_EQ((*file)->Write("still here").n, 10u);
  EXPECT_EQ((*file)->Stat()->size, 10);
}

}  // namespace
}  // namespace base
