/*
 * Implements event emission. kvSplit splits each --tag and --extra entry, resolveExtraValue turns
 * an extra's value into text taken from itself, a file or standard input, and runEventEmit applies
 * the results to a single event before handing it to the hub. Each rejection goes through fail,
 * which writes one line to errors and returns the exit code before anything is captured. The
 * stdinConsumed flag lives for one runEventEmit call and is shared by all of its extras.
 */
#include "faultrelay/event_mode.h"

#include "base/format.h"
#include "base/print.h"

namespace faultrelay {
namespace {

// Writes a diagnostic and gives the exit code that goes with it.
int fail(base::Writer& errors, const std::string& line, int code) {
  base::Fprintf(errors, "%s", line);
  return code;
}

}  // namespace

[[nodiscard]] std::expected<KeyValue, base::Error> kvSplit(std::string_view text) {
  // Only the first '=' splits the text, so any later '=' stays in the value.
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::unexpected(base::Errorf("expected KEY=VAL, got %q", text));
  if (eq == 0) return std::unexpected(base::Errorf("empty key in %q", text));
  return KeyValue{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

[[nodiscard]] std::expected<std::string, base::Error> resolveExtraValue(std::string_view value, base::Reader& input,
                                                                        bool& stdinConsumed, base::FileSystem& fs) {
  // Only a leading '@' makes a reference, so "plain@text" stays literal.
  if (!value.starts_with('@')) return std::string(value);
  if (value == "@") {
    return std::unexpected(base::Error::New("bare \"@\" is not a valid ref (use \"@PATH\" or \"@-\")"));
  }
  if (value == "@-") {
    // This check comes before the read, so a second "@-" fails even when the first read returned
    // empty text.
    if (stdinConsumed) return std::unexpected(base::Error::New("@- can only be used once (stdin can be read once)"));
    std::string text;
    if (base::Error err = base::ReadAll(input, text)) return std::unexpected(base::Errorf("read stdin: %w", err));
    // The flag is set only after a successful read, so a failed read leaves it clear.
    stdinConsumed = true;
    return text;
  }
  // Everything after the first '@' is the path, so "@-x" names the file "-x" and "@@x" names "@x".
  std::string path(value.substr(1));
  auto content = fs.ReadFile(path);
  if (!content) return std::unexpected(base::Errorf("read %s: %w", path, content.error()));
  return std::move(*content);
}

int runEventEmit(Hub& hub, Client& client, base::Reader& input, const ParsedArgs& args, base::FileSystem& fs,
                 base::Writer& errors) {
  // An empty message, including one given explicitly as "", fails with 2 before any tag or extra
  // is examined.
  if (args.Message.empty()) return fail(errors, "faultrelay: --message is required for event emission\n", 2);
  // An empty or absent --level falls back to "error".
  Event event = client.EventFromMessage(args.Message, args.Level.empty() ? "error" : args.Level);

  // All tags are handled before any extra, so a bad tag is reported before any file or standard
  // input is read.
  for (const std::string& entry : args.Tags) {
    auto tag = kvSplit(entry);
    if (!tag) return fail(errors, base::Sprintf("faultrelay: --tag: %v\n", tag.error()), 2);
    // A tag value starting with '@' is refused instead of resolved, so tags are never read from
    // files or input.
    if (tag->value.starts_with('@')) {
      return fail(errors,
                  "faultrelay: --tag does not support @PATH / @- (tags are single-line); "
                  "use --extra for multi-line content\n",
                  2);
    }
    // A repeated key overwrites the earlier value: "a=1" followed by "a=2" leaves "2".
    event.tags[tag->key] = tag->value;
  }

  bool stdinConsumed = false;
  for (const std::string& entry : args.Extras) {
    auto extra = kvSplit(entry);
    if (!extra) return fail(errors, base::Sprintf("faultrelay: --extra: %v\n", extra.error()), 2);
    auto text = resolveExtraValue(extra->value, input, stdinConsumed, fs);
    // Malformed entries above give 2; an unreadable value gives 1 and names its key.
    if (!text) return fail(errors, base::Sprintf("faultrelay: --extra %s=...: %v\n", extra->key, text.error()), 1);
    event.extra[extra->key] = std::move(*text);
  }

  // Without any --fingerprint, the event keeps whatever fingerprint EventFromMessage gave it.
  if (!args.Fingerprint.empty()) event.fingerprint = args.Fingerprint;
  hub.CaptureEvent(event);
  return 0;
}

}  // namespace faultrelay
