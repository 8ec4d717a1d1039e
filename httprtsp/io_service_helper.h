// One I/O service and the pool of threads that run it. Every connection made on the
// service has its reads, writes, reply matching and request handling run on these
// threads. A thread survives an exception that escapes a completion handler.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <vector>

namespace httprtsp {

class io_service_helper : private boost::noncopyable {
 public:
  // Makes the service, a work guard and `thread_count` threads, which start at once.
  explicit io_service_helper(unsigned int thread_count);
  ~io_service_helper();  // stop()

  // The service; hand it to the clients that should run on this pool.
  boost::shared_ptr<boost::asio::io_context> io_service() const;

  // Stops the service and joins the threads. Safe to call from one of the pool's own
  // threads (that thread is detached, not joined) and more than once.
  void stop();

 private:
  static void run_io_service(boost::shared_ptr<boost::asio::io_context> service);

  typedef boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard;

  boost::shared_ptr<boost::asio::io_context> io_service_;
  boost::shared_ptr<work_guard> work_;
  std::vector<boost::shared_ptr<boost::thread>> threads_;
  boost::mutex threads_mutex_;
};

}  // namespace httprtsp
