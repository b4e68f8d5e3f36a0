// Payloads of arbitrary bytes through the inspector's pretty printer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json/json.h"
#include "check.h"
#include "fgw/cmd/pretty_json.h"
#include "mem_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pretty;
  auto indented = spoolpeek::prettyJSON(AsText(data, size), pretty);
  FUZZ_CHECK(indented.has_value());  // no input here is large enough to run out of memory
  if (!*indented) {
    FUZZ_CHECK(pretty.empty());
    return 0;
  }
  FUZZ_CHECK(!pretty.empty() && (pretty.front() == '{' || pretty.front() == '['));
  // What is printed is JSON again, and already in its final form.
  FUZZ_CHECK(base::ParseWholeJson(pretty).has_value());
  std::string again;
  FUZZ_CHECK(spoolpeek::prettyJSON(pretty, again).value_or(false) && again == pretty);
  return 0;
}
