// What a reader of a gateway directory needs to know of it: which of its entries are queue
// files, and whose. The gateway itself writes these names; a reader never does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fgw {

// The destination part of every queue file the gateway makes.
inline constexpr char kGatewayDest[] = "kovrinx_gw";

// The producer and method of a queue file of the gateway, from its name.
struct GatewayQueueName {
  std::string producer;
  std::string method;
  std::string key() const { return producer + "." + method; }
};

// The parts of name when it is a queue file of the gateway: a queue-file name whose
// destination is the gateway's, with a producer and a method. Its index, lock and temporary
// files, and everything else, give nullopt.
std::optional<GatewayQueueName> parseGatewayQueueName(std::string_view name);

}  // namespace fgw
