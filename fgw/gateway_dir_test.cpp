/*
 * Checks that parseGatewayQueueName accepts only queue-file names with the gateway's destination,
 * a non-empty method and four parts before ".log", and that key joins producer and method with a
 * dot.
 */
#include "fgw/gateway_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(GatewayDirTest, OnlyTheGatewaysQueueFilesHaveAProducerAndMethod) {
  struct Case {
    const char* name;
    const char* key;  // nullptr: not a queue file of the gateway
  } cases[] = {
      {"p.kovrinx_gw.m.0a1b2c3d-0000-4000-8000-000000000000.log", "p.m"},
      {".p.kovrinx_gw.m.id.log", ".p.m"},  // a leading "." belongs to the producer
      {"p.kovrinx_gw.m.id.log_tmp", nullptr},
      {"p.other.m.id.log", nullptr},
      {"p.kovrinx_gw..id.log", nullptr},
      {"p.kovrinx_gw.m.log", nullptr},
      {"meta.json", nullptr},
      {".lock", nullptr},
      {"", nullptr},
      {"a/p.kovrinx_gw.m.id.log", nullptr},
  };
  // A null key means the name must give nullopt: a temp suffix, another destination, an empty
  // method, a missing field, a slash or a non-queue name.
  for (const Case& c : cases) {
    auto parts = fgw::parseGatewayQueueName(c.name);
    if (c.key == nullptr) {
      EXPECT_FALSE(parts.has_value()) << c.name;
    } else {
      ASSERT_TRUE(parts.has_value()) << c.name;
      EXPECT_EQ(parts->key(), c.key);
    }
  }
}

}  // namespace
