/*
 * Maps each command name to the flags it requires and to a factory for its Sender, and turns a
 * command line plus the whole input stream into a ParsedCommand. findCommand looks a name up in a
 * fixed two-row table. A row's requiredFlags are the names processCommandArgs checks for, and its
 * newSender takes the flags and buffer that come back. processCommandArgs wraps parseCommand and
 * also refuses blank input.
 */
#include "dropslot/command.h"

#include <array>
#include <new>
#include <utility>

#include "base/flags.h"
#include "base/format.h"
#include "base/utf8.h"
#include "dropslot/out_of_memory.h"

namespace dropslot {
namespace {

std::unique_ptr<Sender> newMessageSender(const FlagValues& flags, base::BigBuffer input) {
  auto sender = std::make_unique<MessageSender>();
  // at() throws if the key is absent; parseCommand fills every required name, and "send" requires
  // both keys read here.
  sender->Method = flags.at("method");
  sender->Producer = flags.at("producer");
  sender->Data = std::move(input);
  return sender;
}

std::unique_ptr<Sender> newMessagesSender(const FlagValues& flags, base::BigBuffer input) {
  auto sender = std::make_unique<MessagesSender>();
  sender->Producer = flags.at("producer");
  sender->Data = std::move(input);
  return sender;
}

// The function-local static is built once, on first use, and shared by every later lookup.
const std::array<std::pair<std::string_view, command>, 2>& commandTable() {
  static const std::array<std::pair<std::string_view, command>, 2> table = {{
      {"send", command{{"method", "producer"}, newMessageSender}},
      {"send-many", command{{"producer"}, newMessagesSender}},
  }};
  return table;
}

}  // namespace

const command* findCommand(std::string_view name) {
  for (const auto& [row_name, row] : commandTable()) {
    if (row_name == name) return &row;
  }
  return nullptr;
}

[[nodiscard]] std::expected<ParsedCommand, base::Error> parseCommand(const std::vector<std::string>& requiredFlags,
                                                                     const std::vector<std::string>& args,
                                                                     base::Reader& input, base::Writer& errors) {
  base::FlagSet flags("dropslot", errors);
  ParsedCommand parsed;
  // FlagSet keeps pointers into this vector, so it is sized once up front and never grown while
  // those pointers are live.
  std::vector<std::string> values(requiredFlags.size());
  for (size_t i = 0; i < requiredFlags.size(); ++i) {
    flags.StringVar(&values[i], requiredFlags[i], "", "Value for " + requiredFlags[i]);
  }
  if (base::Error err = flags.Parse(args)) {
    return std::unexpected(base::Error::FromNode(std::make_shared<usageError>(err)));
  }
  for (size_t i = 0; i < requiredFlags.size(); ++i) parsed.flags[requiredFlags[i]] = values[i];
  for (const std::string& name : requiredFlags) {
    // The flag default is "", so "--producer=" with an empty value fails here just as if the flag
    // were left out.
    if (parsed.flags[name].empty()) return std::unexpected(base::Errorf("missing required flag: --%s", name));
  }
  base::Error err;
  try {
    err = base::ReadAll(input, parsed.input);
  } catch (const std::bad_alloc&) {
    err = ErrOutOfMemory;
  }
  if (err) return std::unexpected(base::Errorf("error reading from stdin: %w", err));
  return parsed;
}

[[nodiscard]] std::expected<ParsedCommand, base::Error> processCommandArgs(
    const std::vector<std::string>& requiredFlags, const std::vector<std::string>& args, base::Reader& input,
    base::Writer& errors) {
  auto parsed = parseCommand(requiredFlags, args, input, errors);
  if (!parsed) {
    // The flag parser has already reported this to errors, so it is passed on without the added
    // prefix.
    if (base::As<usageError>(parsed.error())) return parsed;
    return std::unexpected(base::Errorf("CLI command parsing error: %w", parsed.error()));
  }
  if (base::IsBlank(parsed->input.view())) return std::unexpected(base::Error::New("JSON string not provided"));
  return parsed;
}

}  // namespace dropslot
