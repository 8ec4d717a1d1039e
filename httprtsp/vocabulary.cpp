/*
 * Defines the constant texts that the header declares, together with the lookups over them. Two
 * switches map a status code to its status line and to its stock HTML body. A null-closed table
 * maps a file extension to a MIME type, and http_date formats a time through a Boost facet. All
 * are namespace-scope objects built during static initialisation. Reading them from another unit's
 * static initialiser therefore depends on an order C++ does not fix across units.
 */
#include "httprtsp/vocabulary.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <locale>
#include <sstream>

namespace httprtsp {

namespace command {
// Method tokens of HTTP and RTSP share one list. Each is spelled exactly in upper case, so
// matching with == is case-sensitive.
const std::string get = "GET";
const std::string head = "HEAD";
const std::string put = "PUT";
const std::string post = "POST";
// Named del because delete is a C++ keyword.
const std::string del = "DELETE";
const std::string link = "LINK";
const std::string unlink = "UNLINK";
const std::string update = "UPDATE";
const std::string options = "OPTIONS";
const std::string describe = "DESCRIBE";
const std::string announce = "ANNOUNCE";
const std::string setup = "SETUP";
const std::string play = "PLAY";
const std::string pause = "PAUSE";
const std::string teardown = "TEARDOWN";
const std::string get_parameter = "GET_PARAMETER";
const std::string set_parameter = "SET_PARAMETER";
const std::string redirect = "REDIRECT";
const std::string record = "RECORD";
}  // namespace command

namespace header {
const std::string connection = "Connection";
const std::string keep_alive = "Keep-Alive";
const std::string close = "close";
const std::string accept = "Accept";
const std::string content_type = "Content-Type";
const std::string content_length = "Content-Length";
const std::string transfer_encoding = "Transfer-Encoding";
const std::string rtsp_cseq = "CSeq";
const std::string rtsp_public = "Public";
const std::string rtsp_session = "Session";
const std::string rtsp_unicast_client_port = "Unicast_client_port";
const std::string upgrade = "Upgrade";
const std::string websocket_key = "Sec-WebSocket-Key";
const std::string websocket_origin = "Sec-WebSocket-Origin";
const std::string websocket_protocol = "Sec-WebSocket-Protocol";
const std::string websocket_version = "Sec-WebSocket-Version";
const std::string websocket_accept = "Sec-WebSocket-Accept";

// Each call builds its own stream and locale, so the format never reaches other streams and
// concurrent calls share no stream state. The classic locale is the base, so day and month names
// do not follow the global locale.
std::string http_date(boost::posix_time::ptime time) {
  std::stringstream out;
  // The facet is owned by the locale from here on.
  auto* facet = new boost::posix_time::time_facet("%a, %d %b %Y %H:%M:%S%F GMT");
  out.imbue(std::locale(std::locale::classic(), facet));
  out << time;
  return out.str();
}
}  // namespace header

namespace misc_strings {
const std::string name_value_separator = ": ";
// Each line of an HTTP or RTSP start line and header block ends in CR LF.
const std::string crlf = "\r\n";
const std::string slash = "/";
const std::string space = " ";
}  // namespace misc_strings

// No charset is given; every stock body below is plain ASCII.
const std::string stock_content_type = "text/html";

namespace status_strings {
namespace {
// These stay in an unnamed namespace, private to this unit, so callers reach them only through
// to_string. continue_ carries an underscore because continue is a keyword.
const std::string continue_ = "100 Continue";
const std::string switching_protocols = "101 Switching Protocols";
const std::string ok = "200 OK";
const std::string created = "201 Created";
const std::string accepted = "202 Accepted";
const std::string no_content = "204 No Content";
const std::string multiple_choices = "300 Multiple Choices";
const std::string moved_permanently = "301 Moved Permanently";
const std::string moved_temporarily = "302 Found";
const std::string see_other = "303 See Other";
const std::string not_modified = "304 Not Modified";
const std::string temporary_redirect = "307 Temporay Redirect";
const std::string bad_request = "400 Bad Request";
const std::string unauthorized = "401 Unauthorized";
const std::string forbidden = "403 Forbidden";
const std::string not_found = "404 Not Found";
const std::string method_not_valid_in_this_state = "455 Method Not Valid In This State";
const std::string internal_server_error = "500 Internal Server Error";
const std::string not_implemented = "501 Not Implemented";
const std::string bad_gateway = "502 Bad Gateway";
const std::string service_unavailable = "503 Service Unavailable";
}  // namespace

// Each case returns a reference to a static string, so callers may keep it. A value outside the
// enumerators, such as 418, falls past the switch to the 500 line. An enumerator added to
// status_type without a case here still compiles and also yields the 500 line.
const std::string& to_string(status_type code) {
  switch (code) {
    // The labels must be qualified: inside this namespace the bare names find the local strings of
    // the same names, not the enumerators.
    case httprtsp::continue_: return continue_;
    case httprtsp::switching_protocols: return switching_protocols;
    case httprtsp::ok: return ok;
    case httprtsp::created: return created;
    case httprtsp::accepted: return accepted;
    case httprtsp::no_content: return no_content;
    case httprtsp::multiple_choices: return multiple_choices;
    case httprtsp::moved_permanently: return moved_permanently;
    case httprtsp::moved_temporarily: return moved_temporarily;
    case httprtsp::see_other: return see_other;
    case httprtsp::not_modified: return not_modified;
    case httprtsp::temporary_redirect: return temporary_redirect;
    case httprtsp::bad_request: return bad_request;
    case httprtsp::unauthorized: return unauthorized;
    case httprtsp::forbidden: return forbidden;
    case httprtsp::not_found: return not_found;
    case httprtsp::method_not_valid_in_this_state: return method_not_valid_in_this_state;
    case httprtsp::internal_server_error: return internal_server_error;
    case httprtsp::not_implemented: return not_implemented;
    case httprtsp::bad_gateway: return bad_gateway;
    case httprtsp::service_unavailable: return service_unavailable;
  }
  return internal_server_error;
}
}  // namespace status_strings

namespace stock_replies {
namespace {
// One shared empty body serves every code that has no stock text.
const std::string empty;
const std::string created =
    "<html><head><title>Created</title></head><body><h1>201 Created</h1></body></html>";
const std::string accepted =
    "<html><head><title>Accepted</title></head><body><h1>202 Accepted</h1></body></html>";
const std::string no_content =
    "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body></html>";
const std::string multiple_choices =
    "<html><head><title>Multiple Choices</title></head><body><h1>300 Multiple Choices</h1></body></html>";
const std::string moved_permanently =
    "<html><head><title>Moved Permanently</title></head><body><h1>301 Moved Permanently</h1></body></html>";
const std::string moved_temporarily =
    "<html><head><title>Found</title></head><body><h1>302 Found</h1></body></html>";
const std::string see_other =
    "<html><head><title>See other</title></head><body><h1>303 See Other</h1></body></html>";
const std::string not_modified =
    "<html><head><title>Not Modified</title></head><body><h1>304 Not Modified</h1></body></html>";
const std::string temporary_redirect =
    "<html><head><title>Temporary Redirect</title></head><body><h1>307 Temporary Redirect</h1></body></html>";
const std::string bad_request =
    "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";
const std::string unauthorized =
    "<html><head><title>Unauthorized</title></head><body><h1>401 Unauthorized</h1></body></html>";
const std::string forbidden =
    "<html><head><title>Forbidden</title></head><body><h1>403 Forbidden</h1></body></html>";
const std::string not_found =
    "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>";
const std::string internal_server_error =
    "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server Error</h1></body></html>";
const std::string not_implemented =
    "<html><head><title>Not Implemented</title></head><body><h1>501 Not Implemented</h1></body></html>";
const std::string bad_gateway =
    "<html><head><title>Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>";
const std::string service_unavailable =
    "<html><head><title>Service Unavailable</title></head><body><h1>503 Service Unavailable</h1></body></html>";
}  // namespace

// 100, 101 and 200 return the empty string. A caller that sends the result as a body therefore
// sends nothing for them. The 455 and default cases need the same qualification as in
// status_strings::to_string.
const std::string& to_string(status_type code) {
  switch (code) {
    case httprtsp::continue_: return empty;
    case httprtsp::switching_protocols: return empty;
    case httprtsp::ok: return empty;
    case httprtsp::created: return created;
    case httprtsp::accepted: return accepted;
    case httprtsp::no_content: return no_content;
    case httprtsp::multiple_choices: return multiple_choices;
    case httprtsp::moved_permanently: return moved_permanently;
    case httprtsp::moved_temporarily: return moved_temporarily;
    case httprtsp::see_other: return see_other;
    case httprtsp::not_modified: return not_modified;
    case httprtsp::temporary_redirect: return temporary_redirect;
    case httprtsp::bad_request: return bad_request;
    case httprtsp::unauthorized: return unauthorized;
    case httprtsp::forbidden: return forbidden;
    case httprtsp::not_found: return not_found;
    case httprtsp::method_not_valid_in_this_state: return internal_server_error;
    case httprtsp::internal_server_error: return internal_server_error;
    case httprtsp::not_implemented: return not_implemented;
    case httprtsp::bad_gateway: return bad_gateway;
    case httprtsp::service_unavailable: return service_unavailable;
  }
  return internal_server_error;
}
}  // namespace stock_replies

namespace mime_types {
// Text types carry charset=utf-8 and the others no parameter. The closing row of null pointers is
// what stops extension_to_type, so any new row must go above it.
const mapping mappings[] = {
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"text", "text/plain; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"png", "image/png"},
    {"ico", "image/x-icon"},
    {"xml", "application/xml"},
    {"js", "application/javascript"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"sdp", "application/sdp"},
    {"pdf", "application/pdf"},
    {"bin", "application/octet-stream"},
    {nullptr, nullptr},
};

// This is a linear scan where the first match wins, so a duplicate extension further down is never
// reached. "HTML" or ".html" match no row and give "text/plain", which, unlike the txt row, has no
// charset.
std::string extension_to_type(const std::string& extension) {
  for (const mapping* m = mappings; m->extension; ++m)
    if (extension == m->extension) return m->mime_type;
  return "text/plain";
}
}  // namespace mime_types

}  // namespace httprtsp
