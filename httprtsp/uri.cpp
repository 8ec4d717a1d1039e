/*
 * Splits a request target into its five fields with delimiter searches, and turns bytes into and
 * out of percent escapes. The constructor fills the fields once; host, port, as_string and
 * to_string only read them. The static coders share escaped_byte, which reads one two-digit
 * escape.
 */
#include "httprtsp/uri.h"

namespace httprtsp {
namespace {

// Returns the 0–15 value of one hex digit in either case and -1 for any other character, so
// callers need only one sign test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte named by the two characters at `p`, or -1 when they are not two hex digits.
int escaped_byte(const char* p) {
  int high = hex_value(p[0]);
  // p[1] is read only when p[0] was a digit. Callers must make sure both characters exist, and
  // "4F" gives 4*16+15 = 79.
  int low = high < 0 ? -1 : hex_value(p[1]);
  return low < 0 ? -1 : high * 16 + low;
}

}  // namespace

// The split of RFC 3986 appendix B, written out: the scheme runs to the first ":" when
// no "/", "?" or "#" comes before it, the authority follows a leading "//" up to the
// next "/", "?" or "#", the path up to "?" or "#", the query up to "#", and the fragment
// keeps its "#".
uri::uri(const std::string& text) {
  std::string::size_type pos = 0;
  const auto size = text.size();
  auto colon = text.find_first_of(":/?#");
  // colon > 0 keeps a leading ":" in the path rather than making an empty scheme. A "/", "?" or
  // "#" found first means there is no scheme, so in "a/b:c" the ":" belongs to the path.
  if (colon != std::string::npos && colon > 0 && text[colon] == ':') {
    scheme_ = text.substr(0, colon);
    pos = colon + 1;
  }
  if (text.compare(pos, 2, "//") == 0) {
    auto end = text.find_first_of("/?#", pos + 2);
    if (end == std::string::npos) end = size;
    authority_ = text.substr(pos + 2, end - pos - 2);
    pos = end;
  }
  auto path_end = text.find_first_of("?#", pos);
  if (path_end == std::string::npos) path_end = size;
  path_ = text.substr(pos, path_end - pos);
  pos = path_end;
  // The query is stored without its "?". A bare "?" therefore leaves query_ empty, and as_string
  // drops it: "a?" rebuilds as "a".
  if (pos < size && text[pos] == '?') {
    auto end = text.find('#', pos);
    if (end == std::string::npos) end = size;
    query_ = text.substr(pos + 1, end - pos - 1);
    pos = end;
  }
  if (pos < size) fragment_ = text.substr(pos);
}

std::string uri::host() const { return authority_.substr(0, authority_.find(':')); }

std::string uri::port() const {
  auto colon = authority_.find(':');
  if (colon != std::string::npos) return authority_.substr(colon + 1);
  if (scheme_ == "http") return "80";
  if (scheme_ == "rtsp") return "554";
  return std::string();
}

std::string uri::as_string() {
  std::string text;
  // Without a scheme the authority is lost, so "//host/p" rebuilds as "/p".
  if (!scheme_.empty()) text = scheme_ + "://" + authority_;
  text += path_;
  if (!query_.empty()) text += "?" + query_;
  text += fragment_;
  return text;
}

std::string uri::to_string() {
  return "[scheme: " + scheme_ + ", authority: " + authority_ + ", path: " + path_ + ", query: " + query_ +
         ", fragment: " + fragment_ + "]";
}

std::string uri::urlencode(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Taking each byte as unsigned keeps c >> 4 within 0–15 for bytes above 127. "?" becomes "%3f",
  // and a UTF-8 letter of two bytes becomes two escapes.
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    switch (c) {
      case '~': case '!': case '*': case '(': case ')': case '\'': case '/': case '-': case ':':
        plain = true;
        break;
      default:
        break;
    }
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string uri::urldecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    if (*p == '+') {
      out += ' ';
      ++p;
    } else if (*p == '%') {
      // A cut-short escape, as at the end of "a%4", or a non-hex pair makes the whole result
      // empty. Callers cannot tell that from an empty input.
      if (end - p < 3) return std::string();
      int byte = escaped_byte(p + 1);
      if (byte < 0) return std::string();
      out += static_cast<char>(byte);
      p += 3;
    } else {
      out += *p++;
    }
  }
  return out;
}

bool uri::decode_path(const std::string& text, std::string& decoded) {
  decoded.clear();
  decoded.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    if (*p == '%') {
      if (end - p < 3) return false;
      int byte = escaped_byte(p + 1);
      // Refusing "%2F" stops "a%2Fb" from naming b inside a. On false, decoded holds whatever was
      // decoded before the fault.
      if (byte <= 0 || byte == '/') return false;
      decoded += static_cast<char>(byte);
      p += 3;
    } else if (*p == '\0') {
      return false;
    } else {
      decoded += *p++;
    }
  }
  return true;
}

}  // namespace httprtsp
