/*
 * Formats the arguments into one string and writes it whole, ignoring any write failure.
 */
#include "base/print.h"

namespace base {

void FprintfList(Writer& w, std::string_view format, std::initializer_list<FormatArg> args) {
  WriteAll(w, FormatList(format, args)).IgnoreError();
}

}  // namespace base
