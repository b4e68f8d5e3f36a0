/*
 * Runs one gateway command and turns every outcome into an exit code and at most one diagnostic
 * line on errors. run loads the config from the environment, checks the command name, and answers
 * -h or --help with the usage. It then parses the command's flags and input and builds its Sender.
 * sendLocked makes the directory and wraps the filesystem for it. It takes the directory lock,
 * runs Send while holding it, then releases the lock and closes the file.
 */
#include "dropslot/run.h"

#include "base/flags.h"
#include "base/path.h"
#include "base/print.h"
#include "dropslot/command.h"
#include "dropslot/config.h"
#include "dropslot/group_shared.h"
#include "dropslot/lock.h"

namespace dropslot {
namespace {

// Each failure branch goes through here, so it prints one "what err" line and returns exit code 1.
int fail(base::Writer& errors, std::string_view what, const base::Error& err) {
  base::Fprintf(errors, "%s %v\n", what, err);
  return 1;
}

// Runs the sender while holding the directory lock; the lock file is never removed.
int sendLocked(Sender& sender, const MessageGatewayConfig& config, base::Writer& errors, base::FileSystem& given) {
  // The directory is made through the unwrapped filesystem before in_dir is built on it; a failure
  // here exits before any lock is taken.
  if (base::Error err = given.MkdirAll(config.Dir, 0755)) return fail(errors, "Failed to create log directory:", err);
  // in_dir owns the filesystem that fs refers to; it lives to the end of this function, past Send
  // and the lock's release.
  const std::unique_ptr<base::FileSystem> in_dir = forDirectory(given, config.Dir);
  base::FileSystem& fs = *in_dir;
  // Others who may write in the directory could have put a link or a FIFO there: neither is
  // followed or opened.
  auto lock =
      fs.OpenFile(base::JoinPath(config.Dir, ".lock"), base::kReadOnly | base::kCreate | base::kRegularOnly, 0644);
  if (!lock) return fail(errors, "Failed to open lock file:", lock.error());
  // Send runs only once the lock is held; failing to take it returns 1 without touching the index
  // or queue files.
  if (base::Error err = acquireLock(**lock)) return fail(errors, "Failed to acquire lock:", err);
  base::Error err = sender.Send(config, fs);
  // Errors from releasing and closing are dropped: only the send's own result decides the exit
  // code.
  releaseLock(**lock).IgnoreError();
  (*lock)->Close().IgnoreError();
  if (err) return fail(errors, "Error:", err);
  return 0;
}

constexpr char kUsage[] =
    "Usage:\n"
    "  dropslot send -method METHOD -producer PRODUCER    one message, base64 on standard input\n"
    "  dropslot send-many -producer PRODUCER              a JSON array of {\"method\", \"data\"}, base64 on "
    "standard input\n"
    "  dropslot COMMAND -h                                the command's flags\n";

}  // namespace

int run(const std::vector<std::string>& args, const std::vector<std::string>& env, base::Reader& input,
        base::Writer& errors, base::FileSystem& fs) {
  // The config is loaded before the arguments are checked; it has no error path of its own here.
  const MessageGatewayConfig config = LoadConfig(env);
  if (args.empty()) {
    base::Fprintf(errors, "Error: Command is required.\n");
    return 1;
  }
  if (args[0] == "-h" || args[0] == "--help") {
    // The gateway writes nothing on standard output, its usage included.
    base::Fprintf(errors, "%s", kUsage);
    return 0;
  }
  const command* cmd = findCommand(args[0]);
  if (cmd == nullptr) {
    base::Fprintf(errors, "Error: Unknown command %s\n", args[0]);
    return 1;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  auto parsed = processCommandArgs(cmd->requiredFlags, rest, input, errors);
  if (!parsed) {
    // A help request exits 0 and adds no "Error:" line.
    if (base::Is(parsed.error(), base::ErrHelp)) return 0;
    // A flag rejected by the parser exits 2 without a line from fail; the parser's own message
    // comes first, as the tests check.
    if (base::As<usageError>(parsed.error())) return 2;
    return fail(errors, "Error:", parsed.error());
  }
  auto sender = cmd->newSender(parsed->flags, std::move(parsed->input));
  return sendLocked(*sender, config, errors, fs);
}

}  // namespace dropslot
