// A batch's threads must not make thread-local objects with destructors: the C library
// registers each such destructor when a thread first touches the object, and when that
// registration finds no memory it ends the whole process ("failed to register TLS
// destructor"), leaving temporary files and uncounted queue files behind. The registrations
// of this test binary are counted here, on their way to the C library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/big_buffer.h"
#include "dropslot/batch.h"
#include "dropslot/batch_write.h"
#include "testing/temp_dir.h"

namespace {

std::atomic<int> registered{0};

}  // namespace

extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso) {
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl"));
  ++registered;
  return next(destructor, object, dso);
}

namespace dropslot {
namespace {

TEST(ThreadLocalsTest, AGroupsWorkRegistersNoThreadLocalDestructor) {
  testing_support::TempDir dir;
  base::BigBuffer input;
  input.Append(R"([{"method":"m","data":{"b":[1,{"c":2}],"a":"x"}},{"method":"m","data":{"a":1}}])");
  auto batch = decodeBatch(input);
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->groups.size(), 1u);
  registered = 0;
  GroupResult result;
  std::thread([&] {
    result = processMessageGroup(base::OsFileSystem(), dir.path(), "p", *batch, batch->groups[0], 0, {});
  }).join();
  ASSERT_TRUE(result.err.ok()) << result.err.Text();
  EXPECT_EQ(result.entry.ObjectsInFile, 2);
  EXPECT_EQ(registered, 0);
}

}  // namespace
}  // namespace dropslot
