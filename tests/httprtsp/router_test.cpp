// The router and the file server, driven through a connection that keeps what is sent.
#include "httprtsp/chunk.h"
#include "httprtsp/file_request_handler.h"
#include "httprtsp/request_handler.h"
#include "tests/slack.h"
#include "tests/httprtsp/capture_connection.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using httprtsp::request;

namespace {

boost::shared_ptr<request> make_request(const std::string& method, const std::string& target,
                                        const std::string& protocol = "HTTP/1.1") {
  return boost::make_shared<request>(method, target, protocol);
}

// Remembers the requests it was given, by name.
class naming_handler : public httprtsp::request_handler_base {
 public:
  // Holds a reference to the log, so the vector must outlive every handler made with it.
  naming_handler(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  // Logs the name with the uri as received, which shows the router passed the target on undecoded.
  // A null request, the router's stop notice, logs as "null".
  void handle_request(boost::shared_ptr<httprtsp::connection>, boost::shared_ptr<const request> r) override {
    log_.push_back(name_ + (r ? " " + r->uri() : std::string(" null")));
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

// Gives -1 for null or for any message that is not a reply, such as a chunk.
int status_of(const boost::shared_ptr<const httprtsp::message>& m) {
  auto r = boost::dynamic_pointer_cast<const httprtsp::reply>(m);
  return r ? static_cast<int>(r->status_code) : -1;
}

}  // namespace

// Length decides first, so "zz" sorts before "aaa" whatever its bytes. Only strings of equal
// length compare byte by byte, as unsigned values, and equal strings are not less.
TEST(Fncomp, OrdersByLengthThenByUnsignedBytes) {
  EXPECT_TRUE(httprtsp::fncomp("", "a"));
  EXPECT_TRUE(httprtsp::fncomp("zz", "aaa"));
  EXPECT_FALSE(httprtsp::fncomp("aaa", "zz"));
  EXPECT_TRUE(httprtsp::fncomp("ab", "ac"));
  EXPECT_FALSE(httprtsp::fncomp("ab", "ab"));
  EXPECT_TRUE(httprtsp::fncomp("a\x7f", "a\x80"));  // unsigned: 0x80 is the greater
}

class RouterTest : public ::testing::Test {
 protected:
  // Each handler is named after its key in brackets, so the log shows which key matched; the
  // catch-all appears as "[]".
  void add(const std::string& key) { router.add_handler(key, boost::make_shared<naming_handler>("[" + key + "]", log)); }
  // Gives the status of a reply the router itself sent during this call, otherwise the first log
  // entry, otherwise "nothing". Counting messages beforehand keeps an earlier reply from being
  // read as this one's.
  std::string route(const std::string& target) {
    log.clear();
    auto before = connection->messages.size();
    router.handle_request(connection, make_request("GET", target));
    if (connection->messages.size() > before) return std::to_string(status_of(connection->messages.back()));
    return log.empty() ? "nothing" : log.front();
  }

  // Declared before router, so it is destroyed after the handlers that refer to it.
  std::vector<std::string> log;
  httprtsp::request_handler router;
  boost::shared_ptr<capture_connection> connection = boost::make_shared<capture_connection>();
};

// Keys match as raw prefixes of the decoded path, not by segment, so "/apiary" goes to "/api".
// "/%61b%63" decodes to "/abc" and reaches "/ab", yet the handler sees the encoded target. An
// absolute target is matched on its path, and "/a%3Fb" decodes to "/a?b", whose longest matching
// key is "/a".
TEST_F(RouterTest, TheLongestKeyThatPrefixesTheDecodedPathTakesTheUndecodedRequest) {
  add("/a");
  add("/ab");
  add("/api");
  EXPECT_EQ(route("/abc"), "[/ab] /abc");
  EXPECT_EQ(route("/ax"), "[/a] /ax");
  EXPECT_EQ(route("/b"), "404");
  EXPECT_EQ(route("/apiary?x=1"), "[/api] /apiary?x=1");
  EXPECT_EQ(route("/%61b%63"), "[/ab] /%61b%63");
  add("");
  EXPECT_EQ(route("/b"), "[] /b");
  EXPECT_EQ(route("http://host/ab?q"), "[/ab] http://host/ab?q");
  // An encoded "?" is part of the path, not the start of a query.
  EXPECT_EQ(route("/a%3Fb"), "[/a] /a%3Fb");
}

// An invalid escape, an encoded slash, an encoded NUL and a cut-off escape each get 400 from the
// router itself, and no handler is called, not even the one under the empty key.
TEST_F(RouterTest, APathThatDoesNotDecodeIsRefusedInsteadOfFallingToTheCatchAll) {
  add("");
  add("/a");
  for (const char* target : {"/a%zz", "/a%2Fb", "/a%00", "/a%4"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(route(target), "400");
  }
  EXPECT_TRUE(log.empty());
}

// A null request reaches every handler in descending fncomp order: longest key first, equal
// lengths by bytes from high to low (so "/b" before "/a"), and the empty key last.
TEST_F(RouterTest, TheStopNoticeReachesEveryHandlerLongestKeyFirst) {
  add("");
  add("/b");
  add("/a");
  add("/ab");
  router.handle_request(connection, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"[/ab] null", "[/b] null", "[/a] null", "[] null"}));
}

// Adding under an existing key replaces its handler. Removing "/zzz", which was never added,
// leaves "/a" routed.
TEST_F(RouterTest, AddingReplacesAndRemovingAnAbsentKeyChangesNothing) {
  add("/a");
  router.add_handler("/a", boost::make_shared<naming_handler>("new", log));
  router.remove_handler("/zzz");
  EXPECT_EQ(route("/a"), "new /a");
  router.remove_handler("/a");
  EXPECT_EQ(route("/a"), "404");
}

// With no handler matching, a HEAD gets the router's 404, which must carry neither content nor a
// content-length header on the wire.
TEST_F(RouterTest, AReplyToHeadCarriesNoBody) {
  router.handle_request(connection, make_request("HEAD", "/nothing"));
  ASSERT_EQ(connection->messages.size(), 1u);
  EXPECT_EQ(status_of(connection->messages[0]), 404);
  EXPECT_FALSE(connection->messages[0]->content());
  EXPECT_EQ(connection->wire.find("content-length"), std::string::npos);
}

// One thread keeps adding keys /k0 to /k49 and removing the key 25 places on, while this thread
// routes /k0 to /k59. The only check is that the run finishes.
TEST_F(RouterTest, ChangesWhileRequestsAreRoutedOnOtherThreadsAreSafe) {
  add("");
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; !stop; ++i) {
      router.add_handler("/k" + std::to_string(i % 50), boost::make_shared<naming_handler>("k", log));
      router.remove_handler("/k" + std::to_string((i + 25) % 50));
    }
  });
  httprtsp::request_handler_base* base = &router;
  auto quiet = boost::make_shared<capture_connection>();
  for (int i = 0; i < 2000; ++i) {
    base->handle_request(quiet, make_request("GET", "/k" + std::to_string(i % 60)));
    // Only this thread writes the log, because handlers run inside the routing call. It is cleared
    // every 100 requests to keep it small.
    if (i % 100 == 0) log.clear();
  }
  stop = true;
  changer.join();
  SUCCEED();
}

// The file server over a temporary document root.
class FileServerTest : public ::testing::Test {
 protected:
  // secret.txt sits in base, beside the document root, as the target of the escape cases.
  void SetUp() override {
    char pattern[] = "/tmp/tavro-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base = pattern;
    root = base + "/root";
    fs::create_directories(root + "/dir");
    write(root + "/index.html", "<p>home</p>");
    write(base + "/secret.txt", "secret");
  }
  void TearDown() override { fs::remove_all(base); }

  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Uses a new handler over root for each call. drain lets pieces still in flight be written, so
  // messages and wire then hold the whole reply.
  boost::shared_ptr<capture_connection> serve(boost::shared_ptr<request> r) {
    auto connection = boost::make_shared<capture_connection>();
    httprtsp::file_request_handler(root).handle_request(connection, r);
    connection->drain();
    return connection;
  }
  // Gives -1 when the handler sent nothing.
  int status(const std::string& target, const std::string& method = "GET", const std::string& protocol = "HTTP/1.1") {
    auto c = serve(make_request(method, target, protocol));
    return c->messages.empty() ? -1 : status_of(c->messages.front());
  }
  // Gives the file's modification time in HTTP date text, the form expected in last-modified and
  // matched against If-Modified-Since.
  std::string date_of(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return httprtsp::header::http_date(boost::posix_time::from_time_t(info.st_mtime));
  }

  std::string base, root;
};

// Query and fragment are ignored, escapes are decoded before lookup, and "a..b" is an ordinary
// name. A path that leaves root (by "..", an encoded "..", or a link), a directory, or a missing
// file gets 404. An undecodable name or a target without a leading slash gets 400. Any method but
// upper-case GET gets 403.
TEST_F(FileServerTest, AnswersWithStatusByPathMethodAndProtocol) {
  write(root + "/a b.txt", "x");
  write(root + "/\xc3\xa9.txt", "x");
  write(root + "/a..b", "x");
  fs::create_symlink(base + "/secret.txt", root + "/out");
  fs::create_symlink(root + "/index.html", root + "/in");
  struct {
    const char* target;
    const char* method;
    const char* protocol;
    int code;
  } cases[] = {
      {"/", "GET", "HTTP/1.1", 200},
      {"/index.html?x=1#f", "GET", "HTTP/1.1", 200},
      {"/a%20b.txt", "GET", "HTTP/1.1", 200},
      {"/%C3%A9.txt", "GET", "HTTP/1.1", 200},
      {"/a..b", "GET", "HTTP/1.1", 200},
      {"/in", "GET", "HTTP/1.1", 200},
      {"/out", "GET", "HTTP/1.1", 404},          // a link that leads outside the root
      {"/../secret.txt", "GET", "HTTP/1.1", 404},
      {"/dir/../../secret.txt", "GET", "HTTP/1.1", 404},
      {"/%2e%2e/secret.txt", "GET", "HTTP/1.1", 404},
      {"/dir/", "GET", "HTTP/1.1", 404},
      {"/missing", "GET", "HTTP/1.1", 404},
      {"/a%2Fb", "GET", "HTTP/1.1", 400},
      {"/a%00", "GET", "HTTP/1.1", 400},
      {"/a%zz", "GET", "HTTP/1.1", 400},
      {"index.html", "GET", "HTTP/1.1", 400},
      {"/", "HEAD", "HTTP/1.1", 403},
      {"/", "POST", "HTTP/1.1", 403},
      {"/", "get", "HTTP/1.1", 403},
      {"/", "GET", "RTSP/1.0", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + std::string(" ") + c.method + " " + c.protocol);
    EXPECT_EQ(status(c.target, c.method, c.protocol), c.code);
  }
}

// Every name is opened the same way whatever openat2 answers: beneath the root by the
// kernel, or by canonical name where openat2 is missing (ENOSYS), refuses an absolute link
// (EXDEV) or is refused by a sandbox (EPERM). A FIFO is answered at once, not waited on.
TEST_F(FileServerTest, ServesOnlyRegularFilesUnderTheRootWhateverOpenat2Answers) {
  // Opening a FIFO for reading blocks until a writer appears, so this name tests that the server
  // answers at once instead.
  const std::string fifo = root + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The path of rootx/f.txt begins with the text of root's path, so /abs-beside is refused only if
  // containment is checked by directory rather than by string prefix.
  fs::create_directories(base + "/rootx");
  write(base + "/rootx/f.txt", "beside the root, under a longer name");
  fs::create_symlink(root + "/index.html", root + "/abs-in");
  fs::create_symlink(base + "/secret.txt", root + "/abs-out");
  fs::create_symlink(base + "/rootx/f.txt", root + "/abs-beside");
  fs::create_symlink(fifo, root + "/abs-pipe");
  fs::create_symlink("../index.html", root + "/dir/rel-in");
  fs::create_symlink("../secret.txt", root + "/rel-out");
  const struct {
    const char* target;
    int code;
  } names[] = {
      {"/index.html", 200}, {"/pipe", 404},    {"/dir", 404},        {"/abs-in", 200},  {"/abs-out", 404},
      {"/abs-beside", 404}, {"/abs-pipe", 404}, {"/dir/rel-in", 200}, {"/rel-out", 404},
  };
  const struct {
    const char* what;
    int error;  // 0: the kernel's own openat2
  } openers[] = {{"openat2", 0}, {"ENOSYS", ENOSYS}, {"EXDEV", EXDEV}, {"EPERM", EPERM}};
  // A new handler per round keeps one round's opener out of the next.
  for (const auto& opener : openers) {
    httprtsp::file_request_handler files(root);
    if (opener.error != 0) {
      const int error = opener.error;
      // Fails the way openat2 does, with -1 and the chosen errno, which forces the handler down
      // its other opening path.
      files.set_beneath_opener([error](int, const std::string&) {
        errno = error;
        return -1;
      });
    }
    for (const auto& name : names) {
      SCOPED_TRACE(std::string(opener.what) + " " + name.target);
      auto connection = boost::make_shared<capture_connection>();
      // Runs on another thread so that an open which hangs shows up as a missed deadline instead
      // of a stuck test.
      auto served = std::async(std::launch::async, [&] {
        files.handle_request(connection, make_request("GET", name.target));
        connection->drain();
      });
      if (served.wait_for(tavro::test::kDeadline) != std::future_status::ready) {
        ADD_FAILURE() << "the request waits on the file";
        // A writer releases an open that waits on the FIFO.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        served.wait();
        if (writer >= 0) ::close(writer);
        continue;
      }
      ASSERT_FALSE(connection->messages.empty());
      EXPECT_EQ(status_of(connection->messages.front()), name.code);
    }
  }
}

// Stock refusals carry no body. The HTTP/1.1 403 ends at the blank line after a single connection
// header, and the RTSP 400 carries no header at all.
TEST_F(FileServerTest, StockRepliesWithoutABodyWhereNoneMayFollow) {
  auto head = serve(make_request("HEAD", "/"));
  ASSERT_EQ(head->messages.size(), 1u);
  EXPECT_EQ(head->wire, "HTTP/1.1 403 Forbidden\r\nconnection: Keep-Alive\r\n\r\n");
  auto rtsp = serve(make_request("GET", "/", "RTSP/1.0"));
  EXPECT_EQ(rtsp->wire, "RTSP/1.0 400 Bad Request\r\n\r\n");
}

// The whole file fits in one message: the head, one chunk whose size line "b" is hex for the 11
// bytes of "<p>home</p>", and the last chunk.
TEST_F(FileServerTest, SmallFileGoesOutInOneMessageWithItsCachingHeaders) {
  auto c = serve(make_request("GET", "/"));
  ASSERT_EQ(c->messages.size(), 1u);
  EXPECT_EQ(c->wire, "HTTP/1.1 200 OK\r\ncache-control: max-age=120\r\nconnection: Keep-Alive\r\n"
                     "content-type: text/html; charset=utf-8\r\nlast-modified: " +
                         date_of(root + "/index.html") + "\r\ntransfer-encoding: chunked\r\n\r\n"
                         "b\r\n<p>home</p>\r\n0\r\n\r\n");
}

// Only the exact date text the server writes gets 304, with last-modified but no content headers
// or body. An older date in another form gets the file.
TEST_F(FileServerTest, ConditionalRequestByTheExactDateTextGets304WithoutBodyOrContentHeaders) {
  auto r = make_request("GET", "/index.html");
  r->add_header("If-Modified-Since", date_of(root + "/index.html"));
  auto c = serve(r);
  ASSERT_EQ(c->messages.size(), 1u);
  EXPECT_EQ(status_of(c->messages[0]), 304);
  EXPECT_EQ(c->wire.find("content-"), std::string::npos) << c->wire;
  EXPECT_EQ(c->wire.substr(c->wire.size() - 4), "\r\n\r\n");
  EXPECT_NE(c->wire.find("last-modified: "), std::string::npos);

  auto other = make_request("GET", "/index.html");
  other->add_header("If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT");
  EXPECT_EQ(status_of(serve(other)->messages.front()), 200);
}

TEST_F(FileServerTest, LargeFileIsReadPieceByPieceAsThePiecesAreWritten) {
  // The file is 4096*40+1 = 163841 bytes. The i*7 pattern makes any lost or reordered piece change
  // the joined result.
  std::string bytes(4096 * 40 + 1, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write(root + "/big.bin", bytes);
  auto connection = boost::make_shared<capture_connection>();
  httprtsp::file_request_handler(root).handle_request(connection, make_request("GET", "/big.bin"));
  // Only a bounded number of pieces is out before any is written.
  EXPECT_LE(connection->in_flight(), 16u);
  EXPECT_GT(connection->in_flight(), 0u);
  EXPECT_LT(connection->messages.size(), 20u);
  connection->drain();
  // Head, 40 pieces of 4096, one of 1, the last chunk.
  ASSERT_EQ(connection->messages.size(), 43u);
  // Gives the content size, or 0 for a message without content.
  auto body_of = [](const boost::shared_ptr<const httprtsp::message>& m) {
    return m->content() ? m->content()->size() : 0u;
  };
  EXPECT_EQ(body_of(connection->messages[1]), 4096u);
  EXPECT_EQ(body_of(connection->messages[41]), 1u);
  EXPECT_EQ(body_of(connection->messages[42]), 0u);
  std::string joined;
  for (std::size_t i = 1; i < 42; ++i) joined += std::string(connection->messages[i]->content()->begin(),
                                                            connection->messages[i]->content()->end());
  EXPECT_EQ(joined, bytes);
  // 4096 is 1000 in hex, the size line of every full piece.
  EXPECT_NE(connection->wire.find("\r\n1000\r\n"), std::string::npos);
  EXPECT_EQ(connection->wire.substr(connection->wire.size() - 5), "0\r\n\r\n");
}

// An HTTP/1.0 client cannot take chunks, so the reply carries content-length 10000 and the raw
// bytes after the head, and the connection is closed after it.
TEST_F(FileServerTest, HttpTenGetsTheWholeBodyWithALengthAndTheConnectionCloses) {
  std::string bytes(10000, 'z');
  write(root + "/ten.txt", bytes);
  auto c = serve(make_request("GET", "/ten.txt", "HTTP/1.0"));
  EXPECT_NE(c->wire.find("content-length: 10000\r\n"), std::string::npos);
  EXPECT_EQ(c->wire.find("transfer-encoding"), std::string::npos);
  EXPECT_EQ(c->wire.substr(c->wire.find("\r\n\r\n") + 4), bytes);
  EXPECT_TRUE(c->closed_by_message());
  EXPECT_FALSE(c->messages.front()->keep_alive() && c->messages.back()->keep_alive());
}

// The head is followed directly by the last chunk. A name with no extension is served as
// text/plain.
TEST_F(FileServerTest, EmptyFileGetsTheHeadAndTheLastChunkOnly) {
  write(root + "/empty", "");
  auto c = serve(make_request("GET", "/empty"));
  EXPECT_EQ(c->wire.substr(c->wire.find("\r\n\r\n")), "\r\n\r\n0\r\n\r\n");
  EXPECT_NE(c->wire.find("content-type: text/plain\r\n"), std::string::npos);
}

// ".HTML" is not matched as ".html", and ".hidden" gets no known type either, so both fall back to
// text/plain.
TEST_F(FileServerTest, TypeComesFromTheExtensionCaseSensitively) {
  write(root + "/a.HTML", "x");
  write(root + "/b.png", "x");
  write(root + "/.hidden", "x");
  EXPECT_NE(serve(make_request("GET", "/a.HTML"))->wire.find("content-type: text/plain\r\n"), std::string::npos);
  EXPECT_NE(serve(make_request("GET", "/b.png"))->wire.find("content-type: image/png\r\n"), std::string::npos);
  EXPECT_NE(serve(make_request("GET", "/.hidden"))->wire.find("content-type: text/plain\r\n"), std::string::npos);
}

// The file is cut to half after serving began but before the pieces are drained. A full reply
// would be 42 messages (head, 40 pieces, last chunk); the cut reply must be shorter and must lack
// the last chunk.
TEST_F(FileServerTest, AFileThatShrinksWhileServedEndsWithoutALastChunk) {
  std::string bytes(4096 * 40, 'q');
  write(root + "/shrinks", bytes);
  auto connection = boost::make_shared<capture_connection>();
  httprtsp::file_request_handler(root).handle_request(connection, make_request("GET", "/shrinks"));
  ::truncate((root + "/shrinks").c_str(), 4096 * 20);
  connection->drain();
  EXPECT_NE(connection->wire.substr(connection->wire.size() - 5), "0\r\n\r\n");
  EXPECT_LT(connection->messages.size(), 42u);
}

// The size line is hex without padding, and empty content gives the last chunk "0\r\n\r\n" again.
// The debug form shows content only when there is some.
TEST(Chunk, WireFormAndDebugForm) {
  httprtsp::chunk c;
  auto wire = [](const httprtsp::chunk& k) {
    std::string s;
    for (const auto& b : k.to_buffers()) s.append(static_cast<const char*>(b.data()), b.size());
    return s;
  };
  EXPECT_EQ(wire(c), "0\r\n\r\n");
  EXPECT_EQ(c.to_string(), "httprtsp::chunk[length: 0]");
  c.content(std::string("hello"));
  EXPECT_EQ(wire(c), "5\r\nhello\r\n");
  EXPECT_EQ(c.to_string(), "httprtsp::chunk[length: 5, content: hello]");
  c.content(std::string(4096, 'a'));
  EXPECT_EQ(wire(c).substr(0, 6), "1000\r\n");
  c.content(std::string());
  EXPECT_EQ(wire(c), "0\r\n\r\n");
  EXPECT_TRUE(c.keep_alive());
}
