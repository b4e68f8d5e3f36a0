// A command-line flag parser with the conventional rules of small Unix tools:
//   -name value, -name=value, --name value, --name=value; boolean flags take no value
//   ("-b" is true; "-b=false" switches it off); parsing stops at the first argument that is
//   not a flag, or after a lone "--" (which is dropped); -h and -help print the usage.
// Errors are returned, never fatal: the parser prints its diagnostic and the usage text to
// its output first, as callers of such tools expect.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace base {

// Returned by Parse when -h or -help was given and no such flag is defined.
extern const Error ErrHelp;  // "flag: help requested"

class FlagSet {
 public:
  // name is shown in the usage heading "Usage of NAME:"; output receives diagnostics and usage.
  FlagSet(std::string name, Writer& output);
  ~FlagSet();

  // Define a flag bound to *target, which receives the default now and the value on Parse.
  // Defining a name again replaces the earlier flag.
  void StringVar(std::string* target, std::string name, std::string def, std::string usage);
  void BoolVar(bool* target, std::string name, bool def, std::string usage);
  void Int64Var(int64_t* target, std::string name, int64_t def, std::string usage);
  void Uint64Var(uint64_t* target, std::string name, uint64_t def, std::string usage);

  // Parses the arguments (without the program name). On a malformed or undefined flag, or
  // a bad value, prints "<message>\n" and the usage text, and returns an error with that
  // message; on a help request prints the usage text and returns ErrHelp.
  Error Parse(const std::vector<std::string>& args);
  // The arguments left after the flags.
  const std::vector<std::string>& Args() const;

  // The flag's value as text ("" for an undefined name), and whether Parse set it.
  std::string Value(const std::string& name) const;
  bool IsSet(const std::string& name) const;

  // "Usage of NAME:\n" followed by PrintDefaults, unless replaced with SetUsage.
  void Usage();
  void SetUsage(std::function<void()> usage);
  // One entry per flag in name order: "  -name type" and, on the next line, four spaces,
  // a tab and the usage text, then " (default X)" where the default is not the zero value.
  void PrintDefaults();

  struct Flag;

 private:
  std::string name_;
  Writer& output_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> args_;
  std::function<void()> usage_;
};

}  // namespace base
