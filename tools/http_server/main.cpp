// tavro-http-server: an acceptor on a loopback port making server connections whose
// handler is a router holding the file server (every path), a streamed upload
// (POST /upload, the first part's data into --upload-file), an in-memory multipart form
// (POST /form) and a WebSocket echo (/ws). Prints "listening on PORT" once it accepts.
#include "httprtsp/connection.h"
#include "httprtsp/file_request_handler.h"
#include "httprtsp/io_service_helper.h"
#include "httprtsp/post_multipart_form_handler.h"
#include "httprtsp/upload_temp_file_request_handler.h"
#include "httprtsp/websocket_message_format.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <string>

namespace {

using boost::asio::ip::tcp;

// Answers the request that ends a streamed upload: it arrives with an empty body once its
// file is complete. A body still in the request was not streamed (another target, such as
// one with a query): nothing was stored.
class upload_done_handler : public httprtsp::request_handler_base {
 public:
  void handle_request(boost::shared_ptr<httprtsp::connection> connection,
                      boost::shared_ptr<const httprtsp::request> request) override {
    if (!request) return;
    if (request->method() != httprtsp::command::post) {
      httprtsp::send_stock_reply(connection, *request, httprtsp::status_type::forbidden);
      return;
    }
    auto body = request->content();
    httprtsp::send_stock_reply(connection, *request,
                               body && !body->empty() ? httprtsp::status_type::bad_request : httprtsp::status_type::ok);
  }
};

// Echoes every text frame; upgrades the request that asks for it.
class websocket_echo_handler : public httprtsp::request_handler_base {
 public:
  explicit websocket_echo_handler(std::string path) : path_(std::move(path)) {}

  void handle_request(boost::shared_ptr<httprtsp::connection> connection,
                      boost::shared_ptr<const httprtsp::request> request) override {
    if (!request) return;
    if (!request->method().empty()) {
      if (!httprtsp::connection::is_websocket_upgrade_request(request)) {
        httprtsp::send_stock_reply(connection, *request, httprtsp::status_type::bad_request);
        return;
      }
      connection->send_message(httprtsp::connection::websocket_reply(request));
      connection->set_connection_mode(httprtsp::connection::mode_websocket, path_);
      return;
    }
    // A frame message: it keeps the connection open (a reply without protocol would not).
    auto echo = boost::make_shared<httprtsp::websocket_frame>(httprtsp::websocket_frame::text);
    echo->content(request->content() ? request->content() : boost::make_shared<std::vector<char>>());
    connection->send_message(echo);
  }

 private:
  std::string path_;
};

class server_router : public httprtsp::upload_temp_file_request_handler {
 public:
  server_router(std::string upload_file, bool verbose) : upload_file_(std::move(upload_file)), verbose_(verbose) {}

  const std::string& upload_uri() override { return upload_uri_; }
  const std::string& upload_file_path() override { return upload_file_; }
  void upload_progress(unsigned short percent, const std::string& text) override {
    if (verbose_) std::fprintf(stderr, "upload %u%% %s\n", percent, text.c_str());
  }
  void upload_error(int code) override { std::fprintf(stderr, "upload error %d\n", code); }

 private:
  const std::string upload_uri_ = "/upload";
  std::string upload_file_;
  bool verbose_;
};

// How long the acceptor waits after an accept that failed for want of descriptors or
// memory before it tries again. Such a failure comes back at once while the client waits
// in the queue, so trying again at once would keep a whole core busy until one is free.
constexpr std::chrono::milliseconds accept_retry_delay(100);

// Whether an accept failed for want of resources. Any other failure (a client that gave
// up while it waited in the queue, ECONNABORTED; an error passed on from the network)
// concerns that one connection: the next is accepted at once.
bool out_of_resources(const boost::system::error_code& error) {
  if (error.category() != boost::system::system_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Accepts connections for the pool. The acceptor and its retry timer are used only on one
// strand, since the pool's threads run their handlers and the close.
class acceptor {
 public:
  acceptor(boost::shared_ptr<boost::asio::io_context> service, boost::shared_ptr<httprtsp::request_handler_base> handler,
           unsigned short port)
      : service_(service),
        handler_(handler),
        strand_(service->get_executor()),
        acceptor_(strand_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), port)),
        retry_(strand_) {}

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  void accept() {
    boost::asio::dispatch(strand_, [this] { accept_next(); });
  }

  // Stops accepting; `done` runs once no accept is pending any more.
  void close(boost::function<void()> done) {
    boost::asio::dispatch(strand_, [this, done] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      retry_.cancel();
      done();
    });
  }

 private:
  // On the strand.
  void accept_next() {
    auto next = boost::make_shared<httprtsp::connection>(service_, handler_);
    acceptor_.async_accept(next->socket(), [this, next](const boost::system::error_code& error) {
      if (error == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!error || !out_of_resources(error)) {
        if (!error) next->serve();
        accept_next();
        return;
      }
      retry_.expires_after(accept_retry_delay);
      retry_.async_wait([this](const boost::system::error_code& cancelled) {
        if (!cancelled && acceptor_.is_open()) accept_next();
      });
    });
  }

  boost::shared_ptr<boost::asio::io_context> service_;
  boost::shared_ptr<httprtsp::request_handler_base> handler_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
};

void usage() {
  std::fprintf(stderr,
               "usage: tavro-http-server --root DIR --upload-file PATH [--port N] [--threads N] [--verbose]\n"
               "  Serves DIR on 127.0.0.1:N (N = 0: any free port), streams POST /upload into PATH,\n"
               "  answers multipart POST /form from memory and echoes WebSocket text frames on /ws.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, upload_file;
  unsigned short port = 0;
  unsigned threads = 2;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--root") {
      root = value();
    } else if (arg == "--upload-file") {
      upload_file = value();
    } else if (arg == "--port") {
      port = static_cast<unsigned short>(std::atoi(value().c_str()));
    } else if (arg == "--threads") {
      threads = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      usage();
      return arg == "--help" ? 0 : 2;
    }
  }
  if (root.empty() || upload_file.empty()) {
    usage();
    return 2;
  }

  auto router = boost::make_shared<server_router>(upload_file, verbose);
  router->add_handler("", boost::make_shared<httprtsp::file_request_handler>(root));
  router->add_handler("/upload", boost::make_shared<upload_done_handler>());
  router->add_handler("/form", boost::make_shared<httprtsp::post_multipart_form_handler>());
  router->add_handler("/ws", boost::make_shared<websocket_echo_handler>("/ws"));

  httprtsp::io_service_helper pool(threads);
  acceptor listener(pool.io_service(), router, port);
  listener.accept();

  boost::asio::io_context signals_service;
  boost::asio::signal_set signals(signals_service, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code&, int) {});
  std::printf("listening on %u\n", listener.port());
  std::fflush(stdout);
  signals_service.run();

  std::promise<void> closed;
  listener.close([&] { closed.set_value(); });
  closed.get_future().wait_for(std::chrono::seconds(5));
  pool.stop();
  return 0;
}
