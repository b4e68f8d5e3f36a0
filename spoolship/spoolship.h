// spoolship: forwards the records of a gateway directory to a broker's stream, each key's
// records in order, and keeps what it has forwarded in position files that the gateway's
// consumers and the inspector read.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "base/io.h"
#include "spoolship/transport.h"

namespace spoolship {

using TransportFactory =
    std::function<std::expected<std::unique_ptr<Transport>, base::Error>(const TransportSettings&)>;

// The whole program. args are the arguments after the program name; the gateway directory is
// read and the position files written through fs; the broker is reached through the
// transport that open_transport makes (the NATS one when empty). It prints nothing but
// diagnostics, and help, all to err. Returns the exit code: 0 after a stop signal, after -once has forwarded
// everything or for help; 2 for a command line that the parser rejects or that lacks a
// required flag; 1 for every other failure, with one line.
int run(const std::vector<std::string>& args, base::Writer& err, base::FileSystem& fs,
        const TransportFactory& open_transport = {});

}  // namespace spoolship
