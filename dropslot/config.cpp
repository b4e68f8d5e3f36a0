/*
 * Picks the gateway directory from "NAME=value" environment entries, or the default.
 */
#include "dropslot/config.h"

namespace dropslot {

MessageGatewayConfig LoadConfig(const std::vector<std::string>& env) {
  const std::string prefix = std::string(kGatewayDirVariable) + "=";
  for (const std::string& entry : env) {
    if (entry.starts_with(prefix)) {
      std::string dir = entry.substr(prefix.size());
      // An entry with an empty value still ends the search and gives the default.
      return MessageGatewayConfig{dir.empty() ? kDefaultGatewayDir : dir};
    }
  }
  return MessageGatewayConfig{kDefaultGatewayDir};
}

}  // namespace dropslot
