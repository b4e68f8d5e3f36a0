// Delivery of events through a separate program, so that the reporter never loads the HTTP
// and TLS libraries itself: it starts the program only when an event is actually sent.
//
// The program reads one request on its standard input and makes the POST; it exits with 0
// once the service has taken the event, else with 1 and the failure's text on standard
// error, or with kLostExitCode when the event could neither be delivered nor kept. The request
// travels through a pipe, so the key is never on a command line, in an environment or in a
// file that other users can read. When the event was stored in the spool before the program
// starts, the program's descriptor 3 is that entry, locked: the claim on it lasts as long as
// the program or its starter lives (see Spool::Claim), and the program lets it close only when
// it ends.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs/filesystem.h"
#include "sentry/client.h"
#include "sentry/spool.h"

namespace sentry {

inline constexpr int kLostExitCode = 3;

// Where a project's events go at the time of a request.
struct Route {
  std::string project;
  std::string url;
  std::string auth;  // the X-Sentry-Auth value
};

struct DeliveryRequest {
  std::chrono::milliseconds timeout{0};  // how long the run may take, resends of the spool included
  std::string url;
  std::string auth;  // the X-Sentry-Auth value
  std::string body;  // the compressed envelope, posted as it is
  // The spool of events that could not be delivered (sentry/spool.h): its directory (empty:
  // no spool), the project of this event, and where each project's events go now, so that the
  // spool keeps no DSN.
  std::string spool_dir;
  std::string project;
  std::vector<Route> routes;
  // The name under which the reporter stored this event in the spool, claimed, before asking
  // for it to be sent (see Spool::StoreClaimed); empty when it could not.
  std::string stored;
};

// "TIMEOUT_MS\nURL\nAUTH\nSPOOL_DIR\nPROJECT\nSTORED\nN\n", N routes as
// "PROJECT\nURL\nAUTH\n", then "BODY_BYTES\n" and the body. A line of the request that would
// hold a line feed fails; a request whose body is not exactly as long as it says (its sender
// died while writing it) is refused.
[[nodiscard]] std::expected<std::string, base::Error> EncodeDeliveryRequest(const DeliveryRequest& request);
[[nodiscard]] std::expected<DeliveryRequest, base::Error> DecodeDeliveryRequest(std::string_view text);

class DeliveryProgramTransport : public Transport {
 public:
  // The command line that starts the program, asked for at each send: finding the program
  // costs something, and most runs send nothing. An empty one (or program name) means that
  // there is no program to start.
  using CommandLine = std::function<std::vector<std::string>()>;

  // The POST may take timeout; the program gets grace beyond it to end by itself before it
  // is killed.
  DeliveryProgramTransport(CommandLine argv, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds grace = std::chrono::seconds(2))
      : argv_(std::move(argv)), timeout_(timeout), grace_(grace) {}

  // Runs the program on this body and waits for it. A failure's text is the program's own
  // (which never holds the key), or says why the program gave none.
  base::Error Send(const Dsn& dsn, const std::string& body) override;

  // Called with the error, once, when the program cannot be started (it is missing, not
  // executable, or no process can be made), or when it could neither deliver an event nor
  // keep it: unlike a failed delivery, which the service answers for, that loses events
  // unseen, so it is worth a word.
  void OnLoss(std::function<void(const base::Error&)> notice) { loss_notice_ = std::move(notice); }

  // Where every project's events go now, asked for at each send.
  using Routes = std::function<std::vector<Route>()>;
  // Each event is stored, through fs, in the spool in dir as an event of project before the
  // program starts (see Spool::StoreClaimed), so that no kill of the program, of the reporter
  // or of their process group, SIGKILL included, loses it: the program removes it once the
  // service has answered, or leaves it for a later run; a request cut short by a kill is
  // never posted, and the event stays. The spool is resent through routes.
  void UseSpool(base::FileSystem& fs, std::string dir, std::string project, Routes routes);

 private:
  [[nodiscard]] std::expected<std::string, base::Error> Request(const Dsn& dsn, const std::string& body,
                                                                const std::string& stored) const;
  std::optional<SpooledEvent> StoreBeforeSending(const std::string& body);
  void Notice(const base::Error& err);

  CommandLine argv_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds grace_;
  std::function<void(const base::Error&)> loss_notice_;
  base::FileSystem* spool_fs_ = nullptr;
  std::string spool_dir_;
  std::string project_;
  Routes routes_;
};

}  // namespace sentry
