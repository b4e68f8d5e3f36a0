/*
 * Turns the command line into forwarder settings plus the broker's address and stream, then
 * prepares a run in a fixed order: it makes the position directory, takes a non-blocking lock on
 * its .lock file, starts the directory watch, opens the transport, and hands them all to
 * Forwarder::Run, whose result is the exit code. Command-line errors return 2 and help returns 0.
 * Each later setup failure prints one line to err and returns 1. The lock file's handle stays in
 * scope until run returns, so it spans the whole of Run.
 */
#include "spoolship/spoolship.h"

#include <charconv>
#include <optional>

#include "base/flags.h"
#include "base/fs/file_lock.h"
#include "base/print.h"
#include "spoolship/dir_watch.h"
#include "spoolship/forwarder.h"
#include "spoolship/nats_transport.h"
#include "spoolship/subject.h"

namespace spoolship {
namespace {

constexpr char kDefaultServer[] = "nats://127.0.0.1:4222";
constexpr char kDefaultPrefix[] = "kovrinx.gw";
// A record without an acknowledgement for this long is sent again.
constexpr std::chrono::milliseconds kAckWait{5000};

// Everything the command line sets: the forwarder's settings, plus the server URL and stream name
// that only the transport uses.
struct Options {
  ForwarderSettings forwarder;
  std::string server, stream;
};

// "30s", "500ms", "2m", "1h", or a number of seconds; above zero.
std::optional<std::chrono::milliseconds> parseTimeout(std::string_view text) {
  int64_t value = 0;
  // from_chars takes the leading digits and leaves end at the first other character, which starts
  // the unit. "500ms" gives 500 and "ms"; "2m" gives 2 and "m", and so 120000 ms. A leading '+' or
  // space fails here, and zero or a negative count is refused.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value <= 0) return std::nullopt;
  const std::string_view unit(end, text.data() + text.size());
  int64_t scale = 0;
  if (unit.empty() || unit == "s") scale = 1000;
  if (unit == "ms") scale = 1;
  if (unit == "m") scale = 60 * 1000;
  if (unit == "h") scale = 3600 * 1000;
  // An unknown unit such as "d" leaves scale at 0, and the division check refuses any count whose
  // product with scale would overflow int64.
  if (scale == 0 || value > INT64_MAX / scale) return std::nullopt;
  return std::chrono::milliseconds{value * scale};
}

// The options, or the exit code when the command line ends the run.
std::optional<int> parseOptions(const std::vector<std::string>& args, base::Writer& err, Options& opts) {
  ForwarderSettings& fw = opts.forwarder;
  std::string timeout;
  base::FlagSet flags("spoolship", err);
  flags.StringVar(&fw.dir, "dir", "", "Gateway directory whose records are forwarded (required)");
  flags.StringVar(&fw.pos_dir, "pos-dir", "", "Directory of the position files, NAME.pos for NAME.log (required)");
  flags.StringVar(&opts.server, "server", kDefaultServer, "URL of the NATS server");
  flags.StringVar(&opts.stream, "stream", "", "JetStream stream to publish to, made when missing (required)");
  flags.StringVar(&fw.subject_prefix, "subject", kDefaultPrefix,
                  "Subject prefix: records go to PREFIX.PRODUCER.METHOD");
  flags.BoolVar(&fw.once, "once", false, "Forward the records there are, then exit");
  flags.StringVar(&timeout, "timeout", "30s", "With -once: how long the broker may stay out of reach or refuse");
  // The flag set writes its own parse errors to err; -h gives exit code 0, and any other parse
  // error gives 2.
  if (base::Error parse_err = flags.Parse(args)) return base::Is(parse_err, base::ErrHelp) ? 0 : 2;
  // The flags are checked in this order and only the first missing one is reported, so an empty
  // command line says "-dir is required".
  for (auto [value, name] : {std::pair{&fw.dir, "-dir"}, {&fw.pos_dir, "-pos-dir"}, {&opts.stream, "-stream"}}) {
    if (value->empty()) {
      base::Fprintf(err, "%s is required\n", name);
      return 2;
    }
  }
  if (!isStreamName(opts.stream)) {
    base::Fprintf(err, "-stream %q is no stream name: it may hold no white space, \".\", \"*\", \">\" or \"/\"\n",
                  opts.stream);
    return 2;
  }
  if (!isSubject(fw.subject_prefix)) {
    base::Fprintf(err, "-subject %q is no subject: tokens separated by \".\", without white space or wildcards\n",
                  fw.subject_prefix);
    return 2;
  }
  // The timeout is parsed and checked even without -once, so a bad -timeout ends any run.
  auto parsed = parseTimeout(timeout);
  if (!parsed) {
    base::Fprintf(err, "-timeout %q is no duration such as 30s, 500ms or 2m\n", timeout);
    return 2;
  }
  fw.timeout = *parsed;
  return std::nullopt;
}

}  // namespace

int run(const std::vector<std::string>& args, base::Writer& err, base::FileSystem& fs,
        const TransportFactory& open_transport) {
  Options opts;
  if (auto code = parseOptions(args, err, opts)) return *code;
  const ForwarderSettings& fw = opts.forwarder;
  if (base::Error mkdir = fs.MkdirAll(fw.pos_dir, 0755)) {
    base::Fprintf(err, "failed to make the position directory: %v\n", mkdir);
    return 1;
  }
  // Two forwarders on one position directory would each send what the other sent and write
  // over each other's positions.
  auto lock = base::CreateRegularFile(fs, fw.pos_dir + "/.lock", base::kReadOnly, 0644);
  if (!lock) {
    base::Fprintf(err, "failed to open the position directory's lock: %v\n", lock.error());
    return 1;
  }
  // kTry fails at once with ErrLockHeld when another process holds the lock, rather than waiting
  // for it.
  if (base::Error locked = base::LockFile(**lock, base::LockWait::kTry)) {
    if (base::Is(locked, base::ErrLockHeld)) {
      base::Fprintf(err, "another spoolship forwards with the positions in %s\n", fw.pos_dir);
    } else {
      base::Fprintf(err, "failed to lock the position directory: %v\n", locked);
    }
    return 1;
  }
  // Before the transport starts its threads, so that they leave the stop signals to the watch.
  auto watch = DirWatch::Start(fw.dir);
  if (!watch) {
    base::Fprintf(err, "failed to watch %s: %v\n", fw.dir, watch.error());
    return 1;
  }
  // When the transport has to make the stream, that stream takes every subject under the prefix;
  // window_records becomes the most the transport may have in flight.
  const TransportSettings settings{opts.server, opts.stream, fw.subject_prefix + ".>",
                                   static_cast<int64_t>(fw.window_records), kAckWait};
  // An empty factory means the NATS transport.
  auto transport = open_transport ? open_transport(settings) : openNatsTransport(settings);
  if (!transport) {
    base::Fprintf(err, "%v\n", transport.error());
    return 1;
  }
  return Forwarder(fw, fs, **transport, **watch, err).Run();
}

}  // namespace spoolship
