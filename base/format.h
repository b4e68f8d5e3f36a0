// Formatting with the verbs the programs' messages are written in:
//   %s  a text (or an error's text)       %d  a decimal integer (width and 0/- flags allowed)
//   %q  a text in double quotes, escaped  %v  the plain text of any value
//   %w  an error's text, kept as a cause   %x  lower-case hexadecimal   %%  a percent sign
// so that a message in the code reads exactly as the line it prints.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// One argument of a formatted message: a text, an integer, a number or an error.
class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kDouble, kBool, kError };

  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const char* s) : kind_(Kind::kText), text_(s) {}
  FormatArg(bool b) : kind_(Kind::kBool), signed_(b) {}
  FormatArg(char c) : kind_(Kind::kSigned), signed_(c) {}
  FormatArg(int v) : kind_(Kind::kSigned), signed_(v) {}
  FormatArg(long v) : kind_(Kind::kSigned), signed_(v) {}
  FormatArg(long long v) : kind_(Kind::kSigned), signed_(v) {}
  FormatArg(unsigned v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatArg(double v) : kind_(Kind::kDouble), double_(v) {}
  FormatArg(const Error& e) : kind_(Kind::kError), error_(&e) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t signed_value() const { return signed_; }
  uint64_t unsigned_value() const { return unsigned_; }
  double double_value() const { return double_; }
  const Error& error() const { return *error_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double double_ = 0;
  const Error* error_ = nullptr;
};

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

// An error with the formatted text; every error given to "%w" is kept as a cause, so Is()
// and As() see through the message.
Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfList(format, {FormatArg(args)...});
}

// The text in double quotes with quotes, backslashes and non-printable characters escaped.
std::string Quote(std::string_view text);

}  // namespace base
