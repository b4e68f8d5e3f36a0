// The reporter's Hub and Client over the error-tracking client's hub.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "faultrelay/hub.h"
#include "sentry/client.h"

namespace faultrelay {

class ReporterHub : public Hub, public Client {
 public:
  // fillScope sets the hub's scope up; it runs once, before the first event that is sent.
  ReporterHub(sentry::Hub& hub, std::function<void(sentry::Scope&)> fillScope)
      : hub_(hub), fill_scope_(std::move(fillScope)) {}

  Event EventFromMessage(const std::string& message, const std::string& level) override {
    return Event{.message = message, .level = level, .tags = {}, .extra = {}, .fingerprint = {}};
  }

  // Without a DSN nothing is sent, so nothing needs looking up either.
  std::optional<std::string> CaptureEvent(const Event& event) override {
    if (!hub_.client().Enabled()) return std::nullopt;
    if (fill_scope_) {
      fill_scope_(hub_.scope());
      fill_scope_ = nullptr;
    }
    sentry::Event e = hub_.client().EventFromMessage(event.message, event.level);
    e.tags = event.tags;
    e.extra = event.extra;
    e.fingerprint = event.fingerprint;
    return hub_.CaptureEvent(std::move(e));
  }

 private:
  sentry::Hub& hub_;
  std::function<void(sentry::Scope&)> fill_scope_;
};

}  // namespace faultrelay
