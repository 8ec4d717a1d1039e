// A request target split into the five generic components of a URI reference (scheme,
// authority, path, query, fragment), with the percent-coding of URLs. Nothing is decoded
// or normalised by the split: the fields hold the characters of the input.
#pragma once

#include <string>

namespace httprtsp {

class uri {
 public:
  // Splits `text` as the generic reference syntax does; accepts every text.
  explicit uri(const std::string& text);

  const std::string& scheme() const { return scheme_; }
  const std::string& authority() const { return authority_; }
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }  // with its "#"

  // The authority up to its first ":" (all of it without one).
  std::string host() const;
  // What follows the first ":" of the authority; without one, "80" for the scheme "http",
  // "554" for "rtsp" and empty otherwise.
  std::string port() const;
  // The text rebuilt from the fields; the authority only goes out behind a scheme.
  std::string as_string();
  // "[scheme: ..., authority: ..., path: ..., query: ..., fragment: ...]".
  std::string to_string();

  // Letters, digits and ~ ! * ( ) ' / - : stay; every other byte becomes "%" and two
  // lower-case hexadecimal digits.
  static std::string urlencode(const std::string& text);
  // "+" becomes a space and "%" with exactly two hexadecimal digits the byte they name.
  // Any other "%" makes the whole result empty.
  static std::string urldecode(const std::string& text);

  // The path of a request target as a file or route name: escapes decoded once, "+"
  // kept (it is a plain character in a path). False for a malformed escape, a NUL byte
  // or an encoded "/", which would let one name stand for another.
  static bool decode_path(const std::string& text, std::string& decoded);

 private:
  std::string scheme_;
  std::string authority_;
  std::string path_;
  std::string query_;
  std::string fragment_;
};

}  // namespace httprtsp
