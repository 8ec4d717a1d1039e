// The client against real HTTP servers that nobody here wrote: Node's http module and
// nginx, each started by the test as a child process on a free loopback port.
#include "httprtsp/client.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/proxy_request_handler.h"
#include "tests/httprtsp/child_process.h"
#include "tests/httprtsp/scripted_peer.h"
#include "tests/slack.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#ifndef TAVRO_TEST_SOURCE_DIR
#error TAVRO_TEST_SOURCE_DIR must name tests/httprtsp
#endif

namespace {

using namespace std::chrono_literals;

// Builds a bodiless GET whose only header is Host, which HTTP/1.1 requires on every request.
boost::shared_ptr<httprtsp::request> get(const std::string& uri) {
  auto r = boost::make_shared<httprtsp::request>("GET", uri, "HTTP/1.1");
  r->add_header("Host", "127.0.0.1");
  return r;
}

// Tells a missing reply from an empty one. A null pointer, which an exchange gives when nothing
// came within the wait, reads as "(empty)", while a reply without content reads as "".
std::string body_of(const boost::shared_ptr<httprtsp::reply>& r) {
  if (!r) return "(empty)";
  return r->content() ? std::string(r->content()->begin(), r->content()->end()) : "";
}

class PeerTest : public ::testing::Test {
 protected:
  // One exchange the way the device client makes it: connect on demand, then wait (the tests'
  // deadline unless a test is about the wait).
  boost::shared_ptr<httprtsp::reply> exchange(httprtsp::client& client, const std::string& uri,
                                              long long wait_ms = tavro::test::kDeadlineMs) {
    // Called before every exchange. The delay and nginx tests expect a fresh connection here once
    // the previous one was closed, and the trailers test expects an open one to be kept.
    client.connect();
    // Gives the reply, or a null pointer when none arrived within wait_ms, as the late-reply test
    // checks.
    return client.connection()->issue_request_experimental(get(uri), wait_ms, 0);
  }

  // As a base-class member the pool is destroyed after the derived fixtures' client, so no client
  // outlives the io_service it was built on.
  httprtsp::io_service_helper pool{3};
};

class NodePeer : public PeerTest {
 protected:
  void SetUp() override {
    std::string node = find_program("node");
    if (node.empty()) node = find_program("nodejs");
    // With neither name found, the test is skipped rather than failed.
    if (node.empty()) GTEST_SKIP() << "node is not installed: the Node http peer test cannot run";
    server.reset(new child({node, std::string(TAVRO_TEST_SOURCE_DIR) + "/node_peer.js"}));
    // The script's first output line is taken as its port; an empty line means none was printed
    // within at least ten seconds.
    port = server->read_line(tavro::test::DeadlineAtLeast(10s));
    ASSERT_FALSE(port.empty()) << "the Node peer did not start";
    client.reset(new httprtsp::client("127.0.0.1", port, boost::make_shared<proxy_request_handler>(),
                                      pool.io_service()));
  }

  std::unique_ptr<child> server;
  std::string port;
  std::unique_ptr<httprtsp::client> client;
};

// The chunked body comes back joined into one content, and the transfer-encoding header stays
// among the reply's headers.
TEST_F(NodePeer, ChunkedReplyArrivesAsOneBody) {
  auto reply = exchange(*client, "/chunked");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_code, 200);
  EXPECT_EQ(body_of(reply), "first,second,third");
  EXPECT_NE(reply->find_header("transfer-encoding"), reply->headers().end());
}

// After a reply with trailers, two /whoami exchanges must give equal bodies while the client keeps
// the same connection object, so the trailer bytes neither broke parsing nor forced a reconnect.
TEST_F(NodePeer, TrailersAreDroppedAndTheConnectionCarriesOn) {
  EXPECT_EQ(body_of(exchange(*client, "/trailers")), "with trailer");
  auto connection = client->connection();
  std::string first = body_of(exchange(*client, "/whoami"));
  EXPECT_EQ(body_of(exchange(*client, "/whoami")), first);
  EXPECT_EQ(client->connection(), connection) << "keep-alive connection was replaced";
}

// Trace: a 100 ms delay fits the default wait. A 400 ms delay against a 50 ms wait yields a null
// reply and a closed connection. The next exchange must use a new connection and read "delayed 1",
// not the late "delayed 400".
TEST_F(NodePeer, DelayedReplyArrivesWithinTheWaitAndALateOneGivesWayToANewConnection) {
  EXPECT_EQ(body_of(exchange(*client, "/delay?ms=100")), "delayed 100");
  auto connection = client->connection();
  EXPECT_EQ(body_of(exchange(*client, "/delay?ms=400", 50)), "(empty)");
  EXPECT_TRUE(connection->closed());
  EXPECT_EQ(body_of(exchange(*client, "/delay?ms=1")), "delayed 1");
  EXPECT_NE(client->connection(), connection);
}

TEST_F(NodePeer, PostedBodyComesBack) {
  auto request = boost::make_shared<httprtsp::request>("POST", "/echo", "HTTP/1.1");
  request->add_header("Host", "127.0.0.1");
  request->add_header("Content-Type", "application/json;charset=UTF8");
  request->content(std::string(R"([{"channel":"/meta/handshake"}])"));
  client->connect();
  EXPECT_EQ(body_of(client->connection()->issue_request_experimental(request, tavro::test::kDeadlineMs, 0)),
            R"([{"channel":"/meta/handshake"}])");
}

class NginxPeer : public PeerTest {
 protected:
  void SetUp() override {
    std::string nginx = find_program("nginx");
    if (nginx.empty()) GTEST_SKIP() << "nginx is not installed: the nginx peer test cannot run";
    char dir_template[] = "/tmp/tavro-nginx-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    dir = dir_template;
    ::chmod(dir.c_str(), 0755);
    // The port comes from a listener that was bound and then released, so nginx can bind it
    // itself.
    port = std::to_string(test_peer::unused_port());
    std::ifstream in(std::string(TAVRO_TEST_SOURCE_DIR) + "/nginx_peer.conf.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string conf = text.str();
    // Every occurrence of each placeholder is replaced, and the search restarts from the beginning
    // after each replacement.
    for (auto [key, value] : {std::pair<std::string, std::string>{"@PORT@", port}, {"@DIR@", dir}}) {
      for (auto at = conf.find(key); at != std::string::npos; at = conf.find(key)) conf.replace(at, key.size(), value);
    }
    std::ofstream(dir + "/nginx.conf") << conf;
    // -p makes the temporary directory nginx's prefix, and -e puts the error log there, which is
    // the file the start-up failure message points to.
    server.reset(new child({nginx, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"}));
    // nginx prints no port, so readiness is judged by the port accepting a connection within at
    // least ten seconds.
    ASSERT_TRUE(accepts_connections(static_cast<unsigned short>(std::stoi(port)), tavro::test::DeadlineAtLeast(10s)))
        << "nginx did not start; see " << dir << "/error.log";
  }
  void TearDown() override {
    // The child is destroyed before its directory is removed. The quotes keep the mkdtemp name a
    // single argument to rm.
    server.reset();
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }

  std::string dir;
  std::string port;
  std::unique_ptr<child> server;
};

// Each body is read as four words: the second is the connection value and the fourth the request
// count. At three requests per connection, seven exchanges must count 1,2,3,1,2,3,1 over three
// distinct connections, which means the client reconnected after each of nginx's two closes.
TEST_F(NginxPeer, ThreeRequestsPerConnectionMakeTheClientReplaceClosedConnections) {
  httprtsp::client client("127.0.0.1", port, boost::make_shared<proxy_request_handler>(), pool.io_service());
  std::vector<std::string> counts;
  std::set<std::string> connections;
  for (int i = 0; i < 7; ++i) {
    std::string body = body_of(exchange(client, "/"));
    std::istringstream words(body);
    std::string word, connection, request;
    words >> word >> connection >> word >> request;
    ASSERT_FALSE(request.empty()) << "exchange " << i << " got " << body;
    counts.push_back(request);
    connections.insert(connection);
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3", "1", "2", "3", "1"}));
  EXPECT_EQ(connections.size(), 3u);
}

}  // namespace
