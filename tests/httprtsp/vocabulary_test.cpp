/*
 * Pins the exact texts of the protocol vocabulary: status lines and stock HTML bodies per status
 * code, extension-to-MIME lookups, HTTP date formatting, and the method, header and separator
 * constants. Codes with no entry, including zero and negatives, fall back to the 500 status line.
 */
#include "httprtsp/vocabulary.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

using namespace httprtsp;

TEST(Vocabulary, StatusLinesKeepTheirExactTexts) {
  struct Case {
    int code;
    const char* line;
  } cases[] = {{101, "101 Switching Protocols"}, {200, "200 OK"},
               {204, "204 No Content"},          {302, "302 Found"},
               {307, "307 Temporay Redirect"},   {455, "455 Method Not Valid In This State"},
               {503, "503 Service Unavailable"}, {418, "500 Internal Server Error"},
               {0, "500 Internal Server Error"}, {-1, "500 Internal Server Error"}};
  // The cast feeds codes with no enumerator, such as 418, 0 and -1, and each must map to "500
  // Internal Server Error".
  for (const auto& c : cases) EXPECT_EQ(status_strings::to_string(static_cast<status_type>(c.code)), c.line);
}

TEST(Vocabulary, StockBodies) {
  const std::string body500 =
      "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server Error</h1></body></html>";
  // Statuses 200 and 101 carry an empty body, while 455, 418 and 0 all share the 500 body.
  EXPECT_EQ(stock_replies::to_string(status_type::ok), "");
  EXPECT_EQ(stock_replies::to_string(status_type::switching_protocols), "");
  for (int code : {455, 418, 0}) EXPECT_EQ(stock_replies::to_string(static_cast<status_type>(code)), body500);
  EXPECT_EQ(stock_replies::to_string(status_type::temporary_redirect),
            "<html><head><title>Temporary Redirect</title></head><body><h1>307 Temporary Redirect</h1></body></html>");
  EXPECT_EQ(stock_replies::to_string(status_type::no_content),
            "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body></html>");
  EXPECT_EQ(stock_replies::to_string(status_type::see_other),
            "<html><head><title>See other</title></head><body><h1>303 See Other</h1></body></html>");
  // The lookups hand out references to constants that outlive every buffer over them.
  EXPECT_EQ(&status_strings::to_string(status_type::ok), &status_strings::to_string(status_type::ok));
}

TEST(Vocabulary, MimeTypes) {
  struct Case {
    const char* extension;
    const char* type;
  } cases[] = {{"html", "text/html; charset=utf-8"}, {"HTML", "text/plain"}, {".html", "text/plain"},
               {"", "text/plain"},                   {"txt", "text/plain; charset=utf-8"},
               {"bin", "application/octet-stream"},  {"sdp", "application/sdp"}};
  // The lookup is exact and case-sensitive and takes no leading dot. Anything unmatched, including
  // the empty extension, gets "text/plain" without a charset.
  for (const auto& c : cases) EXPECT_EQ(mime_types::extension_to_type(c.extension), c.type) << c.extension;
  int rows = 0;
  // mappings is a table ended by a row whose extension is null, and the loop counts the rows
  // before that row.
  for (const auto* m = mime_types::mappings; m->extension; ++m) ++rows;
  EXPECT_EQ(rows, 16);
}

TEST(Vocabulary, HttpDate) {
  using namespace boost::posix_time;
  using boost::gregorian::date;
  EXPECT_EQ(header::http_date(ptime(date(1994, 11, 6), hours(8) + minutes(49) + seconds(37))),
            "Sun, 06 Nov 1994 08:49:37 GMT");
  // A whole-second time prints as plain HH:MM:SS. A nonzero fraction adds six digits of
  // microseconds, so 250 milliseconds print as ".250000".
  EXPECT_EQ(header::http_date(ptime(date(2026, 1, 5), seconds(1) + milliseconds(250))),
            "Mon, 05 Jan 2026 00:00:01.250000 GMT");
}

TEST(Vocabulary, NamesAndSeparators) {
  // Each constant must hold the exact text sent on the wire, including its capitals and
  // underscores.
  EXPECT_EQ(command::del, "DELETE");
  EXPECT_EQ(command::get_parameter, "GET_PARAMETER");
  EXPECT_EQ(header::rtsp_unicast_client_port, "Unicast_client_port");
  EXPECT_EQ(header::websocket_accept, "Sec-WebSocket-Accept");
  EXPECT_EQ(misc_strings::crlf, "\r\n");
  EXPECT_EQ(misc_strings::name_value_separator, ": ");
}
