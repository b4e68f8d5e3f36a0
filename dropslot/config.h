// Where the gateway keeps its files: bound from the environment at every start.
#pragma once

#include <string>
#include <vector>

namespace dropslot {

inline constexpr char kGatewayDirVariable[] = "KRX_MESSAGE_GATEWAY_DIR";
inline constexpr char kDefaultGatewayDir[] = "/var/kovrinx/gw.dir";

struct MessageGatewayConfig {
  std::string Dir;
};

// env holds the process's environment as "NAME=value" entries. Dir is the variable's value
// as given (not checked to be absolute), or the default when the variable is unset or empty;
// of several entries for the variable the first counts, as for getenv.
MessageGatewayConfig LoadConfig(const std::vector<std::string>& env);

}  // namespace dropslot
