// Formatting with the verbs the programs' messages are written in:
//   %s  a text (or an error's text)       %d  a decimal integer (width and 0/- flags allowed)
//   %q  a text in double quotes, escaped  %v  the plain text of any value
//   %w  an error's text, kept as a cause   %x  lower-case hexadecimal   %%  a percent sign
// so that a message in the code reads exactly as the line it prints.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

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

// What a verb can be given: "%d" takes only an integer, "%w" only an error.
enum class FormatClass : unsigned char { kText, kInteger, kBool, kFloat, kError };

template <class T>
constexpr FormatClass FormatClassOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Error>) return FormatClass::kError;
  if constexpr (std::is_same_v<U, bool>) return FormatClass::kBool;
  if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) return FormatClass::kInteger;
  if constexpr (std::is_floating_point_v<U>) return FormatClass::kFloat;
  return FormatClass::kText;
}

// One directive of a format, read the same way by the check below and by the rendering: '%',
// the flags '-' and '0' in any order, a decimal width, then the verb.
struct FormatDirective {
  bool left = false;  // '-': pad on the right
  bool zero = false;  // '0': pad numbers with zeros
  int width = 0;
  char verb = '\0';  // '\0' when the format ends inside the directive
  size_t end = 0;    // the index just past the directive
};

// Reads the directive whose '%' stands at format[percent].
constexpr FormatDirective ParseDirective(std::string_view format, size_t percent) {
  FormatDirective d;
  size_t j = percent + 1;
  for (; j < format.size() && (format[j] == '-' || format[j] == '0'); ++j) (format[j] == '-' ? d.left : d.zero) = true;
  for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j) d.width = d.width * 10 + (format[j] - '0');
  if (j < format.size()) d.verb = format[j++];
  d.end = j;
  return d;
}

// What each verb takes. A new verb is a line here, its rendering in format.cpp and its line
// in the list at the top of this file.
enum class VerbTakes : unsigned char { kNothing, kAnything, kInteger, kError, kUnknownVerb };

constexpr VerbTakes WhatVerbTakes(char verb) {
  switch (verb) {
    case '%':
      return VerbTakes::kNothing;
    case 's':
    case 'v':
    case 'q':
    case 'x':
      return VerbTakes::kAnything;
    case 'd':
      return VerbTakes::kInteger;
    case 'w':
      return VerbTakes::kError;
    default:
      return VerbTakes::kUnknownVerb;
  }
}

namespace format_fault {
// Never defined: a format that fails the check below reaches one of these while the compiler
// evaluates it, which stops the build with the fault's name in the message.
void more_verbs_than_arguments();
void more_arguments_than_verbs();
void unknown_verb();
void directive_cut_off_at_the_end();
void verb_d_needs_an_integer();
void verb_w_needs_an_error();
}  // namespace format_fault

// Walks the format as FormatList does and stops the build where the text would come out with
// a "%!" mark, an argument would be dropped, or "%w" would keep no cause.
consteval void CheckFormat(std::string_view format, std::initializer_list<FormatClass> args) {
  auto next = args.begin();
  for (size_t i = format.find('%'); i < format.size(); i = format.find('%', i)) {
    const FormatDirective d = ParseDirective(format, i);
    i = d.end;
    if (d.verb == '\0') format_fault::directive_cut_off_at_the_end();
    const VerbTakes takes = WhatVerbTakes(d.verb);
    if (takes == VerbTakes::kNothing) continue;
    if (next == args.end()) format_fault::more_verbs_than_arguments();
    const FormatClass arg = *next++;
    if (takes == VerbTakes::kUnknownVerb) format_fault::unknown_verb();
    if (takes == VerbTakes::kInteger && arg != FormatClass::kInteger) format_fault::verb_d_needs_an_integer();
    if (takes == VerbTakes::kError && arg != FormatClass::kError) format_fault::verb_w_needs_an_error();
  }
  if (next != args.end()) format_fault::more_arguments_than_verbs();
}

// A format that is not known when the program is built (a table of messages, a test of the
// run-time marks): it skips the check, and a fault shows as "%!d(MISSING)" and the like.
class RuntimeFormat {
 public:
  explicit RuntimeFormat(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// The format of a message with these arguments, checked while the program is built, as
// std::format_string is: a literal that does not fit them is a compile error.
template <class... Args>
class FormatString {
 public:
  template <class Text>
  requires std::convertible_to<const Text&, std::string_view>
  consteval FormatString(const Text& text) : text_(text) { CheckFormat(text_, {FormatClassOf<Args>()...}); }
  FormatString(RuntimeFormat format) : text_(format.text()) {}

  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
std::string Sprintf(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  return FormatList(format.text(), {FormatArg(args)...});
}

// An error with the formatted text; every error given to "%w" is kept as a cause, so Is()
// and As() see through the message.
Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
Error Errorf(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
  return ErrorfList(format.text(), {FormatArg(args)...});
}

// The text in double quotes with quotes, backslashes and non-printable characters escaped.
std::string Quote(std::string_view text);

}  // namespace base
