#include "httprtsp/io_service_helper.h"

#include "log/log.h"

#include <boost/make_shared.hpp>

#include <exception>

namespace httprtsp {

io_service_helper::io_service_helper(unsigned int thread_count)
    : io_service_(boost::make_shared<boost::asio::io_context>()),
      work_(boost::make_shared<work_guard>(io_service_->get_executor())) {
  for (unsigned int i = 0; i < thread_count; ++i)
    threads_.push_back(boost::make_shared<boost::thread>(&io_service_helper::run_io_service, io_service_));
}

io_service_helper::~io_service_helper() { stop(); }

boost::shared_ptr<boost::asio::io_context> io_service_helper::io_service() const { return io_service_; }

void io_service_helper::stop() {
  io_service_->stop();
  std::vector<boost::shared_ptr<boost::thread>> threads;
  {
    boost::lock_guard<boost::mutex> lock(threads_mutex_);
    threads.swap(threads_);
  }
  bool from_own_thread = false;
  for (auto& thread : threads) {
    if (thread->get_id() == boost::this_thread::get_id()) {
      // Called from a handler on this very thread: it leaves run() once that handler
      // returns; it holds its own reference to the service.
      thread->detach();
      from_own_thread = true;
    } else if (thread->joinable()) {
      thread->join();
    }
  }
  if (from_own_thread || threads.empty()) return;
  // Completions that are already due (the aborted reads of connections closed just
  // before) still hold their connections, and each connection holds the service: run
  // them once, so that nothing is left in that cycle.
  io_service_->restart();
  for (;;) {
    try {
      io_service_->poll();
      break;
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, "io_service_helper", 43, "Uncought exception: %s\n", e.what());
    } catch (...) {
      tavro::log::write(tavro::log::error, nullptr, "io_service_helper", 46, "Uncought unknown exception.\n");
    }
  }
  io_service_->stop();
}

void io_service_helper::run_io_service(boost::shared_ptr<boost::asio::io_context> service) {
  for (;;) {
    try {
      service->run();
      return;
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, "io_service_helper", 43, "Uncought exception: %s\n", e.what());
    } catch (...) {
      tavro::log::write(tavro::log::error, nullptr, "io_service_helper", 46, "Uncought unknown exception.\n");
    }
  }
}

}  // namespace httprtsp
