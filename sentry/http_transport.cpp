#include "sentry/http_transport.h"

#include <curl/curl.h>

#include <memory>

#include "base/format.h"
#include "sentry/event.h"

namespace sentry {
namespace {

// The answer's body is not needed: the status says whether the event was taken.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

base::Error HttpTransport::Send(const Dsn& dsn, const std::string& body) {
  return Post(dsn.EnvelopeUrl(), dsn.AuthHeader(UserAgent()), body);
}

base::Error HttpTransport::Post(const std::string& url, const std::string& auth, const std::string& body) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return base::Error::New("send event: cannot create an HTTP request");
  curl_slist* headers = nullptr;
  for (const std::string& h : {std::string("Content-Type: application/x-sentry-envelope"),
                               std::string("Content-Encoding: gzip"), "X-Sentry-Auth: " + auth,
                               "User-Agent: " + UserAgent(), std::string("Expect:")}) {
    headers = curl_slist_append(headers, h.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);

  CURLcode rc = curl_easy_perform(c);
  // libcurl's own texts name the failure, never the request's headers.
  if (rc != CURLE_OK) return base::Errorf("send event to %s: %s", url, curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return base::Errorf("send event to %s: the service answered %d", url, status);
  return {};
}

}  // namespace sentry
