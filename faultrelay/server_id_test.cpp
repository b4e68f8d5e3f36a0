#include "faultrelay/server_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/fs/mem_filesystem.h"
#include "faultrelay/testing/put_file.h"

namespace faultrelay {
namespace {

TEST(LookupServerIdTest, PrimaryThenFallbackElseUnknown) {
  constexpr char kPrimary[] = "/etc/id.json", kFallback[] = "/var/id.json";
  struct Case {
    const char* name;
    std::optional<std::string> primary, fallback;
    std::string want;
  };
  for (const Case& c : {
           Case{"primary", R"({"id": "srv-1", "other": 2})", R"({"id": "srv-2"})", "srv-1"},
           Case{"fallback when there is no primary", std::nullopt, R"({"id": "srv-2"})", "srv-2"},
           Case{"invalid primary, fallback not tried", "{broken", R"({"id": "srv-2"})", "UNKNOWN"},
           Case{"id of the wrong kind", R"({"id": 7})", std::nullopt, "UNKNOWN"},
           Case{"not an object", R"(["srv-1"])", std::nullopt, "UNKNOWN"},
           Case{"no id member", R"({"name": "x"})", std::nullopt, ""},
           Case{"neither file", std::nullopt, std::nullopt, "UNKNOWN"},
       }) {
    auto fs = base::NewMemFileSystem();
    if (c.primary) Put(*fs, kPrimary, *c.primary);
    if (c.fallback) Put(*fs, kFallback, *c.fallback);
    EXPECT_EQ(lookupServerID(*fs, kPrimary, kFallback), c.want) << c.name;
  }
}

}  // namespace
}  // namespace faultrelay
