// The fixed texts of HTTP and RTSP: method and header names, separators, status lines,
// stock bodies, MIME types and the HTTP date format.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <string>

namespace httprtsp {

// Status codes; the values are the codes themselves. Any other value is allowed too.
enum status_type : std::int32_t {
  continue_ = 100,
  switching_protocols = 101,
  ok = 200,
  created = 201,
  accepted = 202,
  no_content = 204,
  multiple_choices = 300,
  moved_permanently = 301,
  moved_temporarily = 302,
  see_other = 303,
  not_modified = 304,
  temporary_redirect = 307,
  bad_request = 400,
  unauthorized = 401,
  forbidden = 403,
  not_found = 404,
  method_not_valid_in_this_state = 455,
  internal_server_error = 500,
  not_implemented = 501,
  bad_gateway = 502,
  service_unavailable = 503,
};

namespace command {
extern const std::string get;
extern const std::string head;
extern const std::string put;
extern const std::string post;
extern const std::string del;
extern const std::string link;
extern const std::string unlink;
extern const std::string update;
extern const std::string options;
extern const std::string describe;
extern const std::string announce;
extern const std::string setup;
extern const std::string play;
extern const std::string pause;
extern const std::string teardown;
extern const std::string get_parameter;
extern const std::string set_parameter;
extern const std::string redirect;
extern const std::string record;
}  // namespace command

namespace header {
extern const std::string connection;
extern const std::string keep_alive;  // a value of "Connection"
extern const std::string close;       // a value of "Connection"
extern const std::string accept;
extern const std::string content_type;
extern const std::string content_length;
extern const std::string transfer_encoding;
extern const std::string rtsp_cseq;
extern const std::string rtsp_public;
extern const std::string rtsp_session;
extern const std::string rtsp_unicast_client_port;
extern const std::string upgrade;
extern const std::string websocket_key;
extern const std::string websocket_origin;
extern const std::string websocket_protocol;
extern const std::string websocket_version;
extern const std::string websocket_accept;

// The time in the date format of HTTP ("Sun, 06 Nov 1994 08:49:37 GMT"); fractional
// seconds follow the seconds only when they are not zero. The time is taken as UTC.
std::string http_date(boost::posix_time::ptime time);
}  // namespace header

namespace misc_strings {
extern const std::string name_value_separator;  // ": "
extern const std::string crlf;                  // "\r\n"
extern const std::string slash;                 // "/"
extern const std::string space;                 // " "
}  // namespace misc_strings

// Content type of the stock bodies.
extern const std::string stock_content_type;

namespace status_strings {
// The status line of a code; "500 Internal Server Error" for a code not known. The
// reference is to a constant that lives as long as the program.
const std::string& to_string(status_type code);
}  // namespace status_strings

namespace stock_replies {
// The stock HTML body of a code; the 500 body for 455 and every code not known.
const std::string& to_string(status_type code);
}  // namespace stock_replies

namespace mime_types {
struct mapping {
  const char* extension;
  const char* mime_type;
};
// {extension, type} rows, closed by a row of two null pointers.
extern const mapping mappings[];

// Type of the first row whose extension equals `extension` (no dot, case-sensitive);
// "text/plain" when none does.
std::string extension_to_type(const std::string& extension);
}  // namespace mime_types

}  // namespace httprtsp
