// The gateway's commands and the parsing of their flags and input.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/big_buffer.h"
#include "base/error.h"
#include "base/io.h"
#include "dropslot/sender.h"

namespace dropslot {

using FlagValues = std::map<std::string, std::string>;

// Marks a misuse of the command line that the flag parser has already reported; its text is
// the wrapped error's.
class usageError : public base::ErrorNode {
 public:
  explicit usageError(base::Error err) : ErrorNode(err.Text(), {err}) {}
};

struct command {
  std::vector<std::string> requiredFlags;
  std::unique_ptr<Sender> (*newSender)(const FlagValues& flags, base::BigBuffer input);
};

// The command for a name, or nullptr.
const command* findCommand(std::string_view name);

struct ParsedCommand {
  FlagValues flags;
  base::BigBuffer input;  // a batch can be tens of megabytes
};

// Parses the flags (each required name is a string flag), checks that every required flag
// has a value, then reads the whole input. Parser errors come back as a usageError, and the
// parser's help request as an error that Is base::ErrHelp.
[[nodiscard]] std::expected<ParsedCommand, base::Error> parseCommand(const std::vector<std::string>& requiredFlags,
                                                                     const std::vector<std::string>& args,
                                                                     base::Reader& input, base::Writer& errors);

// parseCommand with its non-usage errors put in context, and blank input refused.
[[nodiscard]] std::expected<ParsedCommand, base::Error> processCommandArgs(
    const std::vector<std::string>& requiredFlags, const std::vector<std::string>& args, base::Reader& input,
    base::Writer& errors);

}  // namespace dropslot
