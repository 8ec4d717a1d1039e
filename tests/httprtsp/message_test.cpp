/*
 * Pins down how httprtsp::request and httprtsp::reply are written out and checked: byte-exact
 * output through to_buffers, header names lower-cased and sorted, validation of start-line parts
 * and fields, Content-Length handling, status lines and stock bodies, keep-alive rules, debug text
 * and parameter lookup. The helper wire joins the buffer sequence so a whole message can be
 * compared with a string literal. Most tests build a message, change it through setters, and then
 * check single fields or the whole output.
 */
#include "httprtsp/message.h"

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>

using httprtsp::reply;
using httprtsp::request;

namespace {

// Joins every buffer in order; the buffers point into the message, so it must stay alive and
// unchanged until this returns.
std::string wire(const httprtsp::message& m) {
  std::string out;
  for (const auto& b : m.to_buffers()) out.append(static_cast<const char*>(b.data()), b.size());
  return out;
}

// Sets only the protocol on a default reply, so no Connection field is added, unlike a reply
// constructed from a request.
boost::shared_ptr<reply> reply_with(const std::string& protocol) {
  auto r = boost::make_shared<reply>();
  r->protocol(protocol);
  return r;
}

}  // namespace

// The RTSP/1.1 constructor already adds a Connection field, so the explicit add gives two
// connection lines. Fields come out lower-cased and sorted by name, and content() adds the
// content-length line.
TEST(Request, ControlRequestGoesOutByteExact) {
  request req("POST", "/cometd", "RTSP/1.1");
  req.add_header("Content-Type", "application/json;charset=UTF8");
  req.add_header("Access-Control-Allow-Origin", "*");
  req.add_header("Connection", "Keep-Alive");
  const std::string body = R"([{"channel":"/meta/handshake","id":"1"}])";
  req.content(body + "xx");
  // The JSON body is 40 bytes and the two extra bytes bring it to 42, which must match the
  // content-length line.
  ASSERT_EQ(req.content()->size(), 42u);
  EXPECT_EQ(wire(req),
            "POST /cometd RTSP/1.1\r\n"
            "access-control-allow-origin: *\r\n"
            "connection: Keep-Alive\r\n"
            "connection: Keep-Alive\r\n"
            "content-length: 42\r\n"
            "content-type: application/json;charset=UTF8\r\n"
            "\r\n" +
                body + "xx");
}

// to_buffers returns views, not copies: the first buffer starts at the method string and the last
// at the shared body vector, which content(shared_ptr) keeps as the same pointer.
TEST(Request, BuffersPointIntoTheMessageWithoutCopies) {
  request req("GET", "/x", "HTTP/1.0");
  auto body = boost::make_shared<std::vector<char>>(3, 'b');
  req.content(body);
  const auto buffers = req.to_buffers();
  EXPECT_EQ(buffers.front().data(), req.method().data());
  EXPECT_EQ(buffers.back().data(), body->data());
  EXPECT_EQ(req.content(), body);
}

// Only HTTP/1.1 and the RTSP versions get an automatic Connection: Keep-Alive field; HTTP/1.0 and
// HTTP/2 get none.
TEST(Request, ConnectionFieldDependsOnProtocol) {
  struct Case {
    const char* protocol;
    bool keep_alive_field;
  } cases[] = {{"HTTP/1.0", false}, {"HTTP/1.1", true}, {"RTSP/1.0", true}, {"RTSP/1.1", true}, {"HTTP/2", false}};
  for (const auto& c : cases) {
    request req("GET", "/", c.protocol);
    EXPECT_EQ(req.headers().count("connection"), c.keep_alive_field ? 1u : 0u) << c.protocol;
    if (c.keep_alive_field) {
      EXPECT_EQ(req.find_header("Connection")->second, "Keep-Alive");
    }
  }
  // Any text that would break the start line is refused, "HTTP/1.1 " included.
  EXPECT_THROW(request("GET", "/", "HTTP/1.1 "), std::invalid_argument);
}

// A space, CR or LF in any start-line part would split the line, so each bad value is tried as
// method, URI and protocol; query characters such as ?, & and % stay allowed.
TEST(Request, RejectsStartLinePartsThatWouldSplitTheLine) {
  const char* bad[] = {"a b", "a\rb", "a\nb", "\r\n"};
  for (const char* b : bad) {
    EXPECT_THROW(request(b, "/", "HTTP/1.1"), std::invalid_argument) << b;
    EXPECT_THROW(request("GET", b, "HTTP/1.1"), std::invalid_argument) << b;
    EXPECT_THROW(request("GET", "/", b), std::invalid_argument) << b;
  }
  EXPECT_NO_THROW(request("GET", "/p?a=b&c=%20", "HTTP/1.1"));
}

// The setters are checked like the constructor, and a refused value changes nothing.
TEST(Request, SettersRefuseWhatTheConstructorRefuses) {
  // After every refused call the old URI and protocols must still read back, so validation runs
  // before anything is assigned.
  const char* bad[] = {"a b", "a\rb", "a\nb", "\r\n"};
  request req("GET", "/p", "HTTP/1.1");
  reply rep;
  rep.protocol("RTSP/1.0");
  for (const char* b : bad) {
    EXPECT_THROW(req.uri(b), std::invalid_argument) << b;
    EXPECT_THROW(req.protocol(b), std::invalid_argument) << b;
    EXPECT_THROW(rep.protocol(b), std::invalid_argument) << b;
  }
  EXPECT_EQ(req.uri(), "/p");
  EXPECT_EQ(req.protocol(), "HTTP/1.1");
  EXPECT_EQ(rep.protocol(), "RTSP/1.0");
  req.uri("/q?a=%20");
  EXPECT_EQ(req.uri(), "/q?a=%20");
}

// Names are stored lower-cased, so a lookup in any case finds them, and the output shows the
// lower-case form.
TEST(Message, HeaderNamesAreLowerCasedAndFoundInAnyCase) {
  request req("GET", "/", "HTTP/1.0");
  req.add_header("Content-Type", "a");
  auto it = req.find_header("CONTENT-TYPE");
  ASSERT_NE(it, req.headers().end());
  EXPECT_EQ(it->second, "a");
  EXPECT_EQ(wire(req), "GET / HTTP/1.0\r\ncontent-type: a\r\n\r\n");
}

// find_header returns the first of several equal names. Output groups fields by sorted name but
// keeps repeats in insertion order, and erase_header drops every copy while ignoring a name that
// is absent.
TEST(Message, RepeatedFieldsKeepOrderAndEraseRemovesAll) {
  request req("GET", "/", "HTTP/1.0");
  req.add_header("X-A", "first");
  req.add_header("x-b", "between");
  req.add_header("X-a", "second");
  EXPECT_EQ(req.find_header("x-a")->second, "first");
  EXPECT_EQ(wire(req), "GET / HTTP/1.0\r\nx-a: first\r\nx-a: second\r\nx-b: between\r\n\r\n");
  req.erase_header("X-A");
  EXPECT_EQ(req.headers().count("x-a"), 0u);
  EXPECT_EQ(req.headers().size(), 1u);
  req.erase_header("missing");
  EXPECT_EQ(req.headers().size(), 1u);
}

// Names must be non-empty tokens with no space, colon, parenthesis, control or non-ASCII byte.
// Values may hold tabs, spaces and UTF-8 but no CR, LF or NUL, and no refused call adds a field.
TEST(Message, AddHeaderRejectsInjection) {
  request req("GET", "/", "HTTP/1.0");
  const std::string bad_names[] = {"", "a b", "a:b", "a\r\nb", "na\xc3\xa9", std::string("a\0b", 3), "(x)"};
  for (const auto& name : bad_names) EXPECT_THROW(req.add_header(name, "v"), std::invalid_argument) << name;
  const std::string bad_values[] = {"a\r\nx-evil: 1", "a\rb", "a\nb", std::string("a\0b", 3)};
  for (const auto& value : bad_values) EXPECT_THROW(req.add_header("x", value), std::invalid_argument);
  EXPECT_TRUE(req.headers().empty());
  EXPECT_NO_THROW(req.add_header("X-Token!#$%&'*+-.^_`|~09", "tab\tand spaces and \xc3\xa9 are fine"));
}

// With no content there is no content-length field and content_length() reads 0. Setting content,
// even to an empty string, leaves exactly one content-length field that matches it.
TEST(Message, ContentSetsExactlyOneLengthField) {
  request req("GET", "/", "HTTP/1.0");
  EXPECT_FALSE(req.content());
  EXPECT_EQ(wire(req), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(req.content_length(), 0);

  req.content("");
  ASSERT_TRUE(req.content());
  EXPECT_TRUE(req.content()->empty());
  EXPECT_EQ(req.find_header("content-length")->second, "0");
  EXPECT_EQ(req.to_buffers().size(), 6u + 4u + 1u + 1u);  // start line, field, empty line, empty body

  // A hand-added length of 99 is discarded when content is set, leaving only the computed 5.
  req.add_header("Content-Length", "99");
  req.content("hello");
  EXPECT_EQ(req.headers().count("content-length"), 1u);
  EXPECT_EQ(req.content_length(), 5);
  EXPECT_EQ(wire(req), "GET / HTTP/1.0\r\ncontent-length: 5\r\n\r\nhello");
}

// A null body pointer throws before anything changes, so the previous body and its length remain.
TEST(Message, NullBodyIsRefused) {
  request req("GET", "/", "HTTP/1.0");
  req.content("keep");
  EXPECT_THROW(req.content(boost::shared_ptr<std::vector<char>>()), std::invalid_argument);
  EXPECT_EQ(std::string(req.content()->begin(), req.content()->end()), "keep");
  EXPECT_EQ(req.content_length(), 4);
}

// content_length converts the field with boost::lexical_cast to int. Leading or trailing spaces,
// letters, an empty value and 2147483648 (one past the int maximum) throw boost::bad_lexical_cast;
// 2147483647 is the largest value accepted.
TEST(Message, ContentLengthConversion) {
  struct Case {
    const char* value;
    bool throws;
    int expected;
  } cases[] = {{"12", false, 12}, {"12 ", true, 0}, {"abc", true, 0}, {"", true, 0},
               {" 12", true, 0},  {"2147483648", true, 0}, {"2147483647", false, 2147483647}};
  for (const auto& c : cases) {
    request req("GET", "/", "HTTP/1.0");
    req.add_header("Content-Length", c.value);
    if (c.throws) {
      EXPECT_THROW(req.content_length(), boost::bad_lexical_cast) << '"' << c.value << '"';
    } else {
      EXPECT_EQ(req.content_length(), c.expected);
    }
  }
}

// A reply built from a request copies its protocol but gets Connection: Keep-Alive only for
// HTTP/1.1, even though an RTSP/1.0 request itself carries that field.
TEST(Reply, TakesRequestProtocolAndConnection) {
  reply from_rtsp(request("OPTIONS", "*", "RTSP/1.0"));
  EXPECT_EQ(from_rtsp.protocol(), "RTSP/1.0");
  EXPECT_EQ(from_rtsp.headers().count("connection"), 0u);
  reply from_http(request("GET", "/", "HTTP/1.1"));
  EXPECT_EQ(from_http.find_header("connection")->second, "Keep-Alive");
  reply from_http10(request("GET", "/", "HTTP/1.0"));
  EXPECT_TRUE(from_http10.headers().empty());
}

// With true as the second argument, status adds a stock HTML body, content-type text/html and a
// matching content-length, here 85 bytes for 404.
TEST(Reply, StockReplyGoesOutByteExact) {
  reply rep(request("GET", "/", "HTTP/1.1"));
  rep.status(reply::status_type::not_found, true);
  EXPECT_EQ(wire(rep),
            "HTTP/1.1 404 Not Found\r\n"
            "connection: Keep-Alive\r\n"
            "content-length: 85\r\n"
            "content-type: text/html\r\n"
            "\r\n"
            "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>");
}

// A second status call appends another content-type field, while content() still leaves a single
// content-length.
TEST(Reply, StatusTwiceKeepsTwoTypesAndOneLength) {
  auto rep = reply_with("HTTP/1.1");
  rep->status(reply::status_type::bad_request, true);
  rep->status(reply::status_type::bad_request, true);
  EXPECT_EQ(rep->headers().count("content-type"), 2u);
  EXPECT_EQ(rep->headers().count("content-length"), 1u);
}

// An RTSP reply records the code but gets no stock body or fields. Code 455 keeps its own reason
// phrase but, having no stock body, gets the 500 body. Code 418 has neither, so even its status
// line becomes 500.
TEST(Reply, StatusLineAndStockBodyFallBacks) {
  auto rtsp = reply_with("RTSP/1.0");
  rtsp->status(reply::status_type::not_found, true);
  EXPECT_EQ(rtsp->status_code, 404);
  EXPECT_TRUE(rtsp->headers().empty());
  EXPECT_FALSE(rtsp->content());

  auto r455 = reply_with("HTTP/1.1");
  r455->status(static_cast<reply::status_type>(455), true);
  const std::string body500 =
      "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server Error</h1></body></html>";
  EXPECT_EQ(wire(*r455), "HTTP/1.1 455 Method Not Valid In This State\r\ncontent-length: " +
                             std::to_string(body500.size()) + "\r\ncontent-type: text/html\r\n\r\n" + body500);

  auto r418 = reply_with("HTTP/1.1");
  r418->status(static_cast<reply::status_type>(418), false);
  EXPECT_EQ(wire(*r418), "HTTP/1.1 500 Internal Server Error\r\n\r\n");
}

// Informational codes (100, 101, 199), 204 and 304 must carry no body, so no stock body or fields
// are added even when asked.
TEST(Reply, NoBodyOnInformationalNoContentAndNotModified) {
  for (int code : {100, 101, 199, 204, 304}) {
    auto rep = reply_with("HTTP/1.1");
    rep->status(static_cast<reply::status_type>(code), true);
    EXPECT_EQ(rep->status_code, code);
    EXPECT_FALSE(rep->content()) << code;
    EXPECT_TRUE(rep->headers().empty()) << code;
  }
  // 200 has an empty stock body, which is still a body.
  auto ok = reply_with("HTTP/1.1");
  ok->status(reply::status_type::ok, true);
  ASSERT_TRUE(ok->content());
  EXPECT_EQ(ok->content_length(), 0);
  EXPECT_EQ(ok->find_header("content-type")->second, "text/html");
}

// For a reply, HTTP/1.0 needs a keep-alive field in any case, and HTTP/1.1 stays alive unless some
// field is close, with close winning across fields. A single value is compared whole, so
// "keep-alive, close" counts as neither. RTSP always stays alive, and any other protocol text,
// including "HTTP/1.1x", never does.
TEST(Reply, KeepAliveRules) {
  struct Case {
    const char* protocol;
    std::vector<std::string> connection;
    bool expected;
  } cases[] = {
      {"HTTP/1.0", {}, false},
      {"HTTP/1.0", {"keep-alive"}, true},
      {"HTTP/1.0", {"KEEP-ALIVE"}, true},
      {"HTTP/1.1", {}, true},
      {"HTTP/1.1", {"Close"}, false},
      {"HTTP/1.1", {"Upgrade"}, true},
      {"HTTP/1.1", {"close", "Keep-Alive"}, false},
      {"HTTP/1.0", {"Upgrade", "Keep-Alive"}, true},
      {"HTTP/1.1", {"keep-alive, close"}, true},
      {"HTTP/1.1x", {}, false},
      {"RTSP/1.0", {"close"}, true},
      {"", {}, false},
      {"ICY", {"Keep-Alive"}, false},
  };
  for (const auto& c : cases) {
    auto rep = reply_with(c.protocol);
    for (const auto& v : c.connection) rep->add_header("Connection", v);
    EXPECT_EQ(rep->keep_alive(), c.expected) << c.protocol << " " << c.connection.size();
  }
  // A request reports keep-alive even for HTTP/1.0 with no Connection field, unlike the reply rule
  // above.
  EXPECT_TRUE(request("GET", "/", "HTTP/1.0").keep_alive());
}

// to_string shows the type name, the start-line parts, the fields as [name, value] pairs in stored
// order and the body as text; a 200 set without a stock body shows an empty field list and body.
TEST(Message, DebugText) {
  request req("POST", "/x", "HTTP/1.1");
  req.content("ab");
  EXPECT_EQ(req.to_string(),
            "httprtsp::request[method: POST, uri: /x, protocol: HTTP/1.1, header: [[connection, Keep-Alive]"
            "[content-length, 2]], body: ab]");
  auto rep = reply_with("RTSP/1.0");
  rep->status(reply::status_type::ok, false);
  EXPECT_EQ(rep->to_string(), "httprtsp::reply[status: 200, protocol: RTSP/1.0, header: [], body: ]");
}

// parameter looks in the query string first and only then in a form body, so a=query wins over
// a=body. The query splits on &, skips empty pieces, splits each piece at its first =, gives a
// bare name an empty value, matches names case-sensitively and neither decodes nor strips a
// fragment. The body is read only for the urlencoded media type with no leading space. It is split
// on LF alone, so a keeps its CR, and a body piece without = gives nothing.
TEST(Request, Parameters) {
  struct Case {
    const char* uri;
    const char* content_type;  // null: no field
    const char* body;          // null: no body
    const char* name;
    const char* expected;  // null: no value
  } cases[] = {
      {"/p?a=1&&b=x=y", nullptr, nullptr, "a", "1"},
      {"/p?a=1&&b=x=y", nullptr, nullptr, "b", "x=y"},
      {"/p?flag&a=1", nullptr, nullptr, "flag", ""},
      {"/p?A=1", nullptr, nullptr, "a", nullptr},
      {"/p?a=1#frag", nullptr, nullptr, "a", "1#frag"},
      {"/p?a+b=%20", nullptr, nullptr, "a+b", "%20"},
      {"/p", "application/x-www-form-urlencoded;charset=utf-8", "a=1\r\nb=2", "a", "1\r"},
      {"/p", "application/x-www-form-urlencoded;charset=utf-8", "a=1\r\nb=2", "b", "2"},
      {"/p", "text/plain", "a=1\r\nb=2", "a", nullptr},
      {"/p", "application/x-www-form-urlencoded", nullptr, "a", nullptr},
      {"/p", "application/x-www-form-urlencoded", "a\nb=2", "a", nullptr},
      {"/p", " application/x-www-form-urlencoded", "a=1", "a", nullptr},
      {"/p", ";", "a=1", "a", nullptr},
      {"/p?x=1", "application/x-www-form-urlencoded", "a=body", "a", "body"},
      {"/p?a=query", "application/x-www-form-urlencoded", "a=body", "a", "query"},
  };
  for (const auto& c : cases) {
    request req("POST", c.uri, "HTTP/1.1");
    if (c.content_type) req.add_header("Content-Type", c.content_type);
    if (c.body) req.content(c.body);
    auto value = req.parameter(c.name);
    if (c.expected) {
      ASSERT_TRUE(value) << c.uri << " " << c.name;
      EXPECT_EQ(*value, c.expected) << c.uri << " " << c.name;
    } else {
      EXPECT_FALSE(value) << c.uri << " " << c.name;
    }
  }
}
