// Splits arbitrary text as a URI and decodes it, and aborts when the split does not
// rebuild the text, a decoding breaks its own rules or encoding does not round-trip.
#include "httprtsp/uri.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  httprtsp::uri u(text);
  // The five parts are the text's own pieces: with the separators the split dropped (the
  // "//" of an authority and the "?" of a query, which may be empty), they give it back.
  bool rebuilds = false;
  for (int authority = 0; authority < 2 && !rebuilds; ++authority) {
    for (int query = 0; query < 2 && !rebuilds; ++query) {
      std::string rebuilt;
      if (!u.scheme().empty()) rebuilt += u.scheme() + ":";
      if (authority) rebuilt += "//" + u.authority();
      rebuilt += u.path();
      if (query) rebuilt += "?" + u.query();
      rebuilt += u.fragment();
      rebuilds = rebuilt == text;
    }
  }
  if (!rebuilds) std::abort();
  if (u.path().find_first_of("?#") != std::string::npos) std::abort();
  (void)u.host();
  (void)u.port();
  (void)u.as_string();
  (void)u.to_string();

  std::string decoded = httprtsp::uri::urldecode(text);
  if (decoded.size() > text.size()) std::abort();
  if (httprtsp::uri::urldecode(httprtsp::uri::urlencode(text)) != text) std::abort();
  std::string path;
  if (httprtsp::uri::decode_path(text, path)) {
    if (path.find('\0') != std::string::npos) std::abort();
    if (path.size() > text.size()) std::abort();
    // A path without escapes decodes to itself ("+" included).
    if (text.find('%') == std::string::npos && path != text) std::abort();
  }
  return 0;
}
