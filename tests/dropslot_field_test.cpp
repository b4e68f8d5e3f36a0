// The gateway as servers run it: under limits on threads and memory, with a shared directory
// of several users, with odd things where its files should be, on kernels without getrandom.
// Every case runs the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "base/base64.h"
#include "testing/queue_files.h"
#include "testing/run_process.h"
#include "testing/temp_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::ReadFileOrDie;
using testing_support::RunProcess;

constexpr uid_t kNobody = 65534;

// The address sanitizer reserves terabytes of address space for its shadow memory, so under
// a limit on the address space the instrumented gateway cannot even start.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

class DropslotFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: other users, limits above a user's, mount namespaces";
    // Other users share the directory, as producers of the suite do.
    std::filesystem::create_directory(gw_);
    ::chmod(gw_.c_str(), 0777);
    ::chmod(tmp_.path().c_str(), 0755);
  }

  // dropslot with args, run by /bin/sh after the shell commands in prefix (a ulimit, say);
  // exec_prefix goes in front of the program (setpriv, strace).
  ProcessResult Run(const std::string& prefix, const std::string& exec_prefix, const std::string& args,
                    const std::string& input) {
    return RunProcess({"/bin/sh", "-c", prefix + "; exec " + exec_prefix + " " DROPSLOT_BIN " " + args}, Env(),
                      base::EncodeBase64(input));
  }
  // The leak checker of a sanitized build cannot run under strace, which some of these runs
  // use; it is off for all of them.
  std::vector<std::string> Env() { return {"KRX_MESSAGE_GATEWAY_DIR=" + gw_, "ASAN_OPTIONS=detect_leaks=0"}; }
  ProcessResult Send(const std::string& payload, const std::string& prefix = ":", const std::string& exec_prefix = "") {
    return Run(prefix, exec_prefix, "send -method m -producer p", payload);
  }
  ProcessResult SendMany(const std::string& batch, const std::string& prefix = ":",
                         const std::string& exec_prefix = "") {
    return Run(prefix, exec_prefix, "send-many -producer p", batch);
  }

  // Every queue file reads whole, no temporary file is left, and the index counts every file
  // it names exactly. Returns the records by file name.
  std::map<std::string, std::vector<std::string>> CheckGateway() {
    auto files = testing_support::ReadQueueDirectory(gw_);
    for (const auto& e : std::filesystem::directory_iterator(gw_)) {
      EXPECT_FALSE(e.path().string().ends_with("_tmp")) << e.path();
    }
    auto meta =
        RunProcess({"/usr/bin/jq", "-r", ".files[] | \"\\(.file_name) \\(.objects_in_file)\"", gw_ + "/meta.json"});
    EXPECT_EQ(meta.exit_code, 0) << "meta.json does not parse: " << meta.err;
    std::istringstream lines(meta.out);
    std::string name;
    size_t count;
    while (lines >> name >> count) EXPECT_EQ(files[name].size(), count) << name;
    return files;
  }

  // The file the index names for producer p and method m.
  std::string CurrentFile() {
    auto r = RunProcess({"/usr/bin/jq", "-r", ".files[\"p.m\"].file_name", gw_ + "/meta.json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return gw_ + "/" + r.out.substr(0, r.out.find('\n'));
  }

  testing_support::TempDir tmp_;
  std::string gw_ = tmp_.Join("gw");
};

// A run that fails says so in one line that begins "Error:".
void ExpectOneErrorLine(const ProcessResult& r, const std::string& contains) {
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(contains), std::string::npos) << r.err;
}

// 500 methods under limits that refuse most of their threads: the groups run on the threads
// there are, and everything is written as with a thread each.
TEST_F(DropslotFieldTest, BatchRunsOnTheThreadsTheLimitsAllow) {
  std::string batch = "[";
  for (int i = 0; i < 500; ++i) {
    batch += (i ? ",{\"method\":\"m" : "{\"method\":\"m") + std::to_string(i) +
             "\",\"data\":{\"i\":" + std::to_string(i) + "}}";
  }
  batch += "]";
  struct Case {
    const char* limit;
    const char* as;
  } cases[] = {{"ulimit -u 100", "setpriv --reuid=65534 --regid=65534 --clear-groups"}, {"ulimit -v 60000", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    if (std::string_view(c.limit).starts_with("ulimit -v") && !kAddressSpaceCanBeLimited) continue;
    std::filesystem::remove_all(gw_);
    std::filesystem::create_directory(gw_);
    ::chmod(gw_.c_str(), 0777);
    ProcessResult r = SendMany(batch, c.limit, c.as);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto files = CheckGateway();
    ASSERT_EQ(files.size(), 500u);
    for (const auto& [name, records] : files) {
      // p.kovrinx_gw.m<i>.<uuid>.log holds the one message of method m<i>.
      const size_t method = name.find(".m") + 2;
      ASSERT_EQ(records,
                std::vector<std::string>{"{\"i\":" + name.substr(method, name.find('.', method) - method) + "}"});
    }
  }
}

// Input too large for the memory the process may use fails in one line and changes nothing.
TEST_F(DropslotFieldTest, MemoryLimitFailsInOneLineAndChangesNothing) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the sanitized gateway cannot run under ulimit -v";
  ASSERT_EQ(Send("first").exit_code, 0);
  ASSERT_EQ(SendMany(R"([{"method":"a","data":{"k":1}}])").exit_code, 0);
  const std::string index = ReadFileOrDie(gw_ + "/meta.json");
  const std::string big(30 << 20, 'x');
  ExpectOneErrorLine(Send(big, "ulimit -v 60000"), "out of memory");
  ExpectOneErrorLine(SendMany("[{\"method\":\"m\",\"data\":{\"s\":\"" + big + "\"}}]", "ulimit -v 60000"),
                     "out of memory");
  EXPECT_EQ(ReadFileOrDie(gw_ + "/meta.json"), index);
  auto files = CheckGateway();
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(testing_support::ReadQueueRecords(CurrentFile()), std::vector<std::string>{"first"});
}

// A FIFO where the current file should be blocked every producer for ever, holding the lock.
// It is replaced, without being opened.
TEST_F(DropslotFieldTest, FifoInPlaceOfTheCurrentFileIsReplaced) {
  ASSERT_EQ(Send("first").exit_code, 0);
  const std::string path = CurrentFile();
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  ProcessResult r = Send("after", ":", "timeout 30");
  ASSERT_EQ(r.exit_code, 0) << "exit " << r.exit_code << " (124: still blocked): " << r.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_EQ(testing_support::ReadQueueRecords(path), std::vector<std::string>{"after"});
  CheckGateway();
}

// Whoever may write in a shared gateway directory could put a link or a FIFO where the lock
// file goes: a root run would then create a file wherever the link points, or block for ever
// on the FIFO. Neither is opened; the run fails in one line.
TEST_F(DropslotFieldTest, LockFileThatIsNoRegularFileIsNeverOpened) {
  const std::string lock = gw_ + "/.lock";
  const std::string target = tmp_.Join("created-through-the-link");
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    std::filesystem::remove(lock);
    if (fifo) {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
    } else {
      std::filesystem::create_symlink(target, lock);
    }
    ProcessResult r = Send("record", ":", "timeout 30");
    EXPECT_EQ(r.exit_code, 1) << "exit " << r.exit_code << " (124: blocked): " << r.err;
    EXPECT_EQ(r.err.rfind("Failed to open lock file: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  EXPECT_FALSE(std::filesystem::exists(gw_ + "/meta.json"));
}

// Producers of several users share the index: a run that replaces it (the tenth record
// widens the count) leaves it with the owner, group and mode it had, as far as the run may
// give them, so that the others can still write; a leftover directory under the temporary
// name does not stop anyone. Root gives the owner back; a producer that is not root, sharing
// the gateway through a group, keeps the group.
TEST_F(DropslotFieldTest, SharedIndexStaysWritableForEveryProducer) {
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  constexpr gid_t kUsers = 100;
  const std::string first_member = "setpriv --reuid=65534 --regid=65534 --groups=100";
  const std::string second_member = "setpriv --reuid=65533 --regid=65533 --groups=100";
  struct Case {
    const char* name;
    std::string first, tenth;  // who writes the first nine records, who the tenth
    uint32_t mode;
    gid_t group;  // given to the index and the queue file after the ninth record
    uid_t owner;  // of the replaced index
  } cases[] = {{"root replaces", as_nobody, "", 0666, kNobody, kNobody},
               {"a member of the group replaces", first_member, second_member, 0664, kUsers, 65533}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(gw_);
    std::filesystem::create_directory(gw_);
    ::chmod(gw_.c_str(), 0777);
    std::vector<std::string> records(9, "first nine");
    for (const std::string& record : records) ASSERT_EQ(Send(record, ":", c.first).exit_code, 0);
    for (const std::string& path : {gw_ + "/meta.json", CurrentFile()}) {
      ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), c.group), 0);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    std::filesystem::create_directory(gw_ + "/meta.json_tmp");
    ::chmod((gw_ + "/meta.json_tmp").c_str(), 0777);
    ProcessResult tenth = Send("tenth", ":", c.tenth);
    ASSERT_EQ(tenth.exit_code, 0) << tenth.err;
    struct stat st;
    ASSERT_EQ(::stat((gw_ + "/meta.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    ProcessResult again = Send("first again", ":", c.first);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    records.insert(records.end(), {"tenth", "first again"});
    EXPECT_EQ(testing_support::ReadQueueRecords(CurrentFile()), records);
    CheckGateway();
  }
}

// Before Linux 3.17, or under a seccomp filter, getrandom fails with ENOSYS: the names come
// from /dev/urandom. With that gone too, the run fails in one line and writes nothing.
TEST_F(DropslotFieldTest, NamesWithoutGetrandom) {
  // strace injects only into the calls it traces; what it prints goes to a file of its own.
  const std::string no_getrandom =
      "strace -f -qq -o " + tmp_.Join("strace.out") + " -e trace=getrandom -e inject=getrandom:error=ENOSYS";
  ProcessResult r = Send("first", ":", no_getrandom);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_match(CurrentFile(), std::regex(".*/p\\.kovrinx_gw\\.m\\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                         "[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.log")))
      << CurrentFile();
  EXPECT_EQ(testing_support::ReadQueueRecords(CurrentFile()), std::vector<std::string>{"first"});

  // A full current file: the next write needs a new name.
  testing_support::WriteFileOrDie(
      gw_ + "/meta.json",
      RunProcess({"/usr/bin/jq", ".files[\"p.m\"].objects_in_file = 1000", gw_ + "/meta.json"}).out);
  const std::string index = ReadFileOrDie(gw_ + "/meta.json");
  // A mount namespace of its own, with an empty /dev, hides /dev/urandom from this run only.
  ProcessResult none =
      RunProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                  "mount -t tmpfs tmpfs /dev && exec " + no_getrandom + " " DROPSLOT_BIN " send -method m -producer p"},
                 Env(), base::EncodeBase64("lost"));
  ExpectOneErrorLine(none,
                     "failed to create new fqueue: no random source: getrandom: function not implemented; "
                     "open /dev/urandom: no such file or directory");
  EXPECT_EQ(ReadFileOrDie(gw_ + "/meta.json"), index);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(gw_), {}), 3);  // .lock, meta.json, the file
}

}  // namespace
