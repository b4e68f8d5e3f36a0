// Where the gateway keeps its files: bound from the environment at every start.
#pragma once

#include <string>

namespace dropslot {

inline constexpr char kGatewayDirVariable[] = "KRX_MESSAGE_GATEWAY_DIR";
inline constexpr char kDefaultGatewayDir[] = "/var/kovrinx/gw.dir";

struct MessageGatewayConfig {
  std::string Dir;
};

// Dir is the variable's value as given (not checked to be absolute), or the default when the
// variable is unset or empty.
MessageGatewayConfig LoadConfig();

}  // namespace dropslot
