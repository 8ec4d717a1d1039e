#include "httprtsp/client.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace httprtsp {
namespace {

typedef std::chrono::steady_clock clock_type;

// Connects without blocking past the deadline: a non-blocking connect, then a wait for
// the socket to become writable. The kernel's own SYN time-out (about two minutes)
// never applies.
boost::system::error_code connect_until(boost::asio::ip::tcp::socket& socket,
                                        const boost::asio::ip::tcp::endpoint& endpoint,
                                        clock_type::time_point deadline,
                                        const std::atomic<bool>& cancelled,
                                        std::chrono::milliseconds cancel_check) {
  boost::system::error_code error;
  socket.open(endpoint.protocol(), error);
  if (error) return error;
  socket.native_non_blocking(true, error);
  if (error) return error;
  int fd = socket.native_handle();
  if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
    if (errno != EINPROGRESS) return boost::system::error_code(errno, boost::asio::error::get_system_category());
    const long long slice = std::max<long long>(1, cancel_check.count());
    for (;;) {
      if (cancelled) return boost::asio::error::operation_aborted;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
      if (left <= 0) return boost::asio::error::timed_out;
      pollfd pfd{fd, POLLOUT, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, slice)));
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

std::vector<boost::asio::ip::tcp::endpoint> system_resolve(const std::string& host, const std::string& service) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::resolver resolver(context);
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
  for (const auto& entry : resolver.resolve(host, service, boost::asio::ip::tcp::resolver::address_configured))
    endpoints.push_back(entry.endpoint());
  return endpoints;
}

// Resolves on a thread of its own and waits for it until the deadline: a resolver that
// hangs cannot hold the caller past it. A look-up cannot be cancelled, so one that is
// given up finishes on its own and its result is dropped.
std::vector<boost::asio::ip::tcp::endpoint> resolve_until(const client::resolve_function& resolve,
                                                         const std::string& host, const std::string& service,
                                                         clock_type::time_point deadline) {
  struct outcome {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    boost::system::error_code error;
  };
  auto shared = std::make_shared<outcome>();
  std::thread([shared, resolve, host, service] {
    std::vector<boost::asio::ip::tcp::endpoint> endpoints;
    boost::system::error_code error;
    try {
      endpoints = resolve(host, service);
    } catch (const boost::system::system_error& e) {
      error = e.code();
    } catch (...) {
      error = boost::asio::error::host_not_found;
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->endpoints = std::move(endpoints);
    shared->error = error;
    shared->done = true;
    shared->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done_cv.wait_until(lock, deadline, [&] { return shared->done; }))
    throw boost::system::system_error(boost::asio::error::timed_out);
  if (shared->error) throw boost::system::system_error(shared->error);
  return shared->endpoints;
}

}  // namespace

client::client(const std::string& host, const std::string& service, boost::shared_ptr<request_handler_base> handler,
               boost::shared_ptr<boost::asio::io_context> io_service, const limits& bounds)
    : host_(host),
      service_(service),
      io_service_(io_service),
      handler_(handler),
      limits_(bounds),
      resolve_(system_resolve) {}

client::~client() { disconnect(); }

void client::connect() {
  boost::lock_guard<boost::mutex> serial(connect_mutex_);
  if (cancelled_) throw boost::system::system_error(boost::asio::error::operation_aborted);
  auto current = connection();
  if (current && !current->closed()) return;

  auto deadline = clock_type::now() + limits_.connect_timeout;
  resolve_function resolve;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    resolve = resolve_;
  }
  auto endpoints = resolve_until(resolve, host_, service_, deadline);

  // Nobody else sees the new connection while its socket is opened and connected.
  auto fresh = boost::make_shared<httprtsp::connection>(io_service_, handler_, limits_);
  boost::system::error_code error = boost::asio::error::host_not_found;
  for (std::size_t i = 0; error && i < endpoints.size(); ++i) {
    boost::system::error_code ignored;
    fresh->socket().close(ignored);
    auto share = (deadline - clock_type::now()) / static_cast<int>(endpoints.size() - i);
    error = connect_until(fresh->socket(), endpoints[i], std::min(deadline, clock_type::now() + share),
                          cancelled_, limits_.cancel_check);
  }
  if (error) {
    boost::system::error_code ignored;
    fresh->socket().close(ignored);
  } else {
    fresh->start();
  }
  bool published = false;
  {
    // Published only while not cancelled: cancel() sets the flag before it takes the
    // connection under this lock, so either it closes this one or this sees the flag.
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (!cancelled_) {
      connection_ = fresh;
      published = true;
    }
  }
  if (!published) {
    fresh->close();
    if (!error) error = boost::asio::error::operation_aborted;
  }
  if (error) throw boost::system::system_error(error);
}

void client::resolver(resolve_function resolve) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  resolve_ = std::move(resolve);
}

void client::cancel() {
  {
    std::lock_guard<std::mutex> lock(pause_mutex_);
    cancelled_ = true;
  }
  pause_end_.notify_all();
  // Closed but kept: a caller between connect() and its request finds a closed
  // connection (its request fails at once), never a missing one.
  if (auto current = connection()) current->close();
}

bool client::pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(pause_mutex_);
  return !pause_end_.wait_for(lock, duration, [this] { return cancelled_.load(); });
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
