// gzip compression of request bodies, which the service accepts as Content-Encoding: gzip.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sentry {

[[nodiscard]] std::expected<std::string, base::Error> Gzip(std::string_view data);
// The inverse, for whoever receives what Gzip made.
[[nodiscard]] std::expected<std::string, base::Error> Gunzip(std::string_view data);

}  // namespace sentry
