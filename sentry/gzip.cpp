#include "sentry/gzip.h"

#include <zlib.h>

#include "base/format.h"

namespace sentry {

[[nodiscard]] std::expected<std::string, base::Error> Gzip(std::string_view data) {
  z_stream z{};
  // 16 + MAX_WBITS asks for the gzip wrapper instead of zlib's.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(base::Error::New("gzip: cannot initialise the compressor"));
  }
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(base::Errorf("gzip: deflate failed (%d)", rc));
  return out;
}

[[nodiscard]] std::expected<std::string, base::Error> Gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(base::Error::New("gunzip: cannot initialise"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(base::Errorf("gunzip: corrupt or truncated input (%d)", rc));
  return out;
}

}  // namespace sentry
