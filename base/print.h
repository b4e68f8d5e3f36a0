// Diagnostics: a formatted line for a person, on a stream that may be closed or full.
#pragma once

#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "base/format.h"
#include "base/io.h"

namespace base {

void FprintfList(Writer& w, std::string_view format, std::initializer_list<FormatArg> args);

// Writes the formatted text to w, best effort: a diagnostic that cannot be written has
// nowhere else to go, and the exit code already tells the outcome.
template <class... Args>
void Fprintf(Writer& w, FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  FprintfList(w, format.text(), {FormatArg(args)...});
}

}  // namespace base
