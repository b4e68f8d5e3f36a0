// Event-emission mode: one event built from the command-line options, sent, and nothing run.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "base/io.h"
#include "faultrelay/args.h"
#include "faultrelay/hub.h"

namespace faultrelay {

struct KeyValue {
  std::string key;
  std::string value;
};

// Splits "KEY=VAL" at its first "=": "a=b=c" gives a and b=c, "k=" an empty value. Fails with
// "expected KEY=VAL, got "TEXT"" without an "=" and "empty key in "TEXT"" when it comes first.
[[nodiscard]] std::expected<KeyValue, base::Error> kvSplit(std::string_view text);

// The text an --extra value stands for: "@PATH" the whole file (read through fs), "@-" all of
// input, anything else itself; "@@x" names the file "@x". Content comes back byte for byte.
// Input can be read once per emission: stdinConsumed is set once it has been read without
// error, and a later "@-" then fails, even when the first read gave nothing.
[[nodiscard]] std::expected<std::string, base::Error> resolveExtraValue(std::string_view value, base::Reader& input,
                                                                        bool& stdinConsumed, base::FileSystem& fs);

// Builds the event that args describe and captures it; returns the exit code. Every option is
// checked (all tags before any extra is read) before anything is sent, and a rejected one is
// explained on errors: 2 for a missing message or a malformed tag or extra, 1 for an extra
// value that cannot be read. 0 once the event was handed to the hub, delivered or not.
int runEventEmit(Hub& hub, Client& client, base::Reader& input, const ParsedArgs& args, base::FileSystem& fs,
                 base::Writer& errors);

}  // namespace faultrelay
