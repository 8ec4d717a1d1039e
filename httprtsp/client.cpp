#include "httprtsp/client.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace httprtsp {
namespace {

typedef std::chrono::steady_clock clock_type;

// Connects without blocking past the deadline: a non-blocking connect, then a wait for
// the socket to become writable. The kernel's own SYN time-out (about two minutes)
// never applies.
boost::system::error_code connect_until(boost::asio::ip::tcp::socket& socket,
                                        const boost::asio::ip::tcp::endpoint& endpoint,
                                        clock_type::time_point deadline) {
  boost::system::error_code error;
  socket.open(endpoint.protocol(), error);
  if (error) return error;
  socket.native_non_blocking(true, error);
  if (error) return error;
  int fd = socket.native_handle();
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
    if (errno != EINPROGRESS) return boost::system::error_code(errno, boost::asio::error::get_system_category());
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
      if (left <= 0) return boost::asio::error::timed_out;
      pollfd pfd{fd, POLLOUT, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return boost::system::error_code(errno, boost::asio::error::get_system_category());
      if (ready == 0) continue;  // the deadline check above ends the loop
      break;
    }
    int so_error = 0;
    socklen_t length = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0)
      return boost::system::error_code(errno, boost::asio::error::get_system_category());
    if (so_error != 0) return boost::system::error_code(so_error, boost::asio::error::get_system_category());
  }
  socket.native_non_blocking(false, error);
  return error;
}

}  // namespace

client::client(const std::string& host, const std::string& service, boost::shared_ptr<request_handler_base> handler,
               boost::shared_ptr<boost::asio::io_context> io_service, const limits& bounds)
    : host_(host), service_(service), io_service_(io_service), handler_(handler), limits_(bounds) {}

client::~client() { disconnect(); }

void client::connect() {
  boost::lock_guard<boost::mutex> serial(connect_mutex_);
  auto current = connection();
  if (current && !current->closed()) return;

  auto deadline = clock_type::now() + limits_.connect_timeout;
  boost::asio::ip::tcp::resolver resolver(*io_service_);
  auto endpoints = resolver.resolve(host_, service_, boost::asio::ip::tcp::resolver::address_configured);

  auto fresh = boost::make_shared<httprtsp::connection>(io_service_, handler_, limits_);
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    connection_ = fresh;
  }
  boost::system::error_code error = boost::asio::error::host_not_found;
  for (auto it = endpoints.begin(); error && it != endpoints.end(); ++it) {
    boost::system::error_code ignored;
    fresh->socket().close(ignored);
    error = connect_until(fresh->socket(), it->endpoint(), deadline);
  }
  if (error) {
    boost::system::error_code ignored;
    fresh->socket().close(ignored);
    throw boost::system::system_error(error);
  }
  fresh->start();
}

void client::disconnect() {
  boost::shared_ptr<httprtsp::connection> current;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    current.swap(connection_);
  }
  if (current) current->close();
}

boost::shared_ptr<connection> client::connection() const {
  boost::lock_guard<boost::mutex> lock(mutex_);
  return connection_;
}

boost::shared_ptr<reply> client::issue_request(boost::shared_ptr<const request> request) {
  connect();
  return connection()->issue_request(request);
}

void client::issue_request(boost::shared_ptr<const request> request, const connection::reply_callback& callback) {
  connect();
  connection()->issue_request(request, callback);
}

}  // namespace httprtsp
