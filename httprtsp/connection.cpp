#include "httprtsp/connection.h"

#include "httprtsp/httprtsp_message_format.h"
#include "log/log.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/exceptions.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstdio>
#include <exception>
#include <new>

namespace httprtsp {
namespace {

const char* const file = "connection";
const char* const category = "httprtsp_category";

// How long an issuing thread spins for its reply before it sleeps: a loopback or LAN
// round trip is mostly shorter, and sleeping and being woken again costs about as much.
constexpr boost::chrono::microseconds spin_time(100);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// At most this many bytes of a bad message go to the log, escaped.
constexpr std::size_t logged_bytes = 128;

std::string escaped(const char* begin, const char* end) {
  std::string text;
  if (static_cast<std::size_t>(end - begin) > logged_bytes) end = begin + logged_bytes;
  for (const char* p = begin; p != end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\r': text += "\\r"; break;
      case '\n': text += "\\n"; break;
      case '\t': text += "\\t"; break;
      case '\\': text += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          text += static_cast<char>(c);
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          text += hex;
        }
    }
  }
  return text;
}

}  // namespace

// reply_placeholder

connection::reply_placeholder::reply_placeholder(reply_callback callback) : callback_(std::move(callback)) {}

boost::future<boost::shared_ptr<reply>> connection::reply_placeholder::get_future() {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!promise_) {
    promise_.reset(new boost::promise<boost::shared_ptr<reply>>());
    // Completed before anyone asked: publish() found no promise to fulfil.
    if (ready_.load()) {
      if (error_) {
        promise_->set_exception(boost::system::system_error(error_));
      } else {
        promise_->set_value(value_);
      }
    }
  }
  return promise_->get_future();
}

bool connection::reply_placeholder::complete(boost::shared_ptr<reply> value) {
  if (done_.exchange(true)) return false;
  if (callback_) {
    callback_(value);
  } else {
    publish(std::move(value), boost::system::error_code());
  }
  return true;
}

bool connection::reply_placeholder::fail(const boost::system::error_code& error) {
  if (callback_) return complete(boost::shared_ptr<reply>());
  if (done_.exchange(true)) return false;
  publish(boost::shared_ptr<reply>(), error);
  return true;
}

void connection::reply_placeholder::publish(boost::shared_ptr<reply> value, const boost::system::error_code& error) {
  boost::promise<boost::shared_ptr<reply>>* promise = nullptr;
  {
    boost::lock_guard<boost::mutex> lock(mutex_);
    value_ = value;
    error_ = error;
    ready_.store(true, std::memory_order_release);
    promise = promise_.get();
  }
  ready_cv_.notify_all();
  if (!promise) return;
  if (error) {
    promise->set_exception(boost::system::system_error(error));
  } else {
    promise->set_value(value);
  }
}

bool connection::reply_placeholder::wait(bool bounded, boost::chrono::steady_clock::time_point deadline) {
  typedef boost::chrono::steady_clock clock;
  boost::this_thread::interruption_point();
  auto spin_end = clock::now() + spin_time;
  if (bounded && deadline < spin_end) spin_end = deadline;
  for (unsigned i = 1;; ++i) {
    if (ready_.load(std::memory_order_acquire)) return true;
    if (i % 64 == 0 && clock::now() >= spin_end) break;
    cpu_relax();
  }
  boost::unique_lock<boost::mutex> lock(mutex_);
  while (!ready_.load(std::memory_order_acquire)) {
    if (!bounded) {
      ready_cv_.wait(lock);
    } else if (ready_cv_.wait_until(lock, deadline) == boost::cv_status::timeout) {
      return ready_.load(std::memory_order_acquire);
    }
  }
  return true;
}

boost::shared_ptr<reply> connection::reply_placeholder::take() {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (error_) throw boost::system::system_error(error_);
  return value_;
}

// connection

class connection::request_hold : private boost::noncopyable {
 public:
  request_hold(boost::shared_ptr<connection> owner, unsigned serial) : owner_(std::move(owner)), serial_(serial) {}
  ~request_hold() { owner_->request_released(serial_); }

 private:
  boost::shared_ptr<connection> owner_;
  unsigned serial_;
};

connection::connection(boost::shared_ptr<boost::asio::io_context> io_service,
                       boost::shared_ptr<request_handler_base> handler, const limits& bounds)
    : io_service_(io_service),
      socket_(*io_service),
      handler_(handler),
      bounds_(bounds),
      timer_(*io_service) {
  format_ = make_format(mode_httprtsp);
  if (upload_handler_) sweep_unfinished_uploads();
}

connection::~connection() {
  close();
  discard_upload();
}

boost::asio::ip::tcp::socket& connection::socket() { return socket_; }

void connection::start() {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  if (!socket_.is_open()) {
    tavro::log::write(tavro::log::warning, nullptr, file, 59, "%p start:: socket already closed\n",
                      static_cast<void*>(this));
    return;
  }
  if (peer_.port() == 0) {
    boost::system::error_code ignored;
    peer_ = socket_.remote_endpoint(ignored);
    // Head and body may leave in several writes; without this, Nagle's algorithm and the
    // peer's delayed ACK hold the second one back by about 40 ms.
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    // Writes are tried at once on the sending thread; a full socket must not block it.
    socket_.non_blocking(true, ignored);
  }
  auto self = shared_from_this();
  socket_.async_read_some(boost::asio::buffer(buffer_),
                          [self](const boost::system::error_code& error, std::size_t bytes) {
                            self->handle_read(error, bytes);
                          });
  arm_timer();
}

void connection::serve() {
  {
    boost::lock_guard<boost::recursive_mutex> lock(mutex_);
    serving_ = true;
  }
  start();
}

void connection::arm_timer() {
  wait_kind wanted = wait_kind::none;
  if (mode_ == mode_websocket) {
    // Frames come when the application has something to say: no idle time-out. Only the
    // wait for the peer's close after a refusal is bounded.
    if (waiting_ == wait_kind::websocket_close) return;
  } else if (serving_) {
    wanted = !message_begun_ ? wait_kind::idle : head_done_ ? wait_kind::none : wait_kind::head;
  }
  // A head is timed from its first byte: reads that bring it a byte at a time do not
  // extend it. Every complete request starts a fresh idle period.
  if (wanted == waiting_ && wanted != wait_kind::idle) return;
  switch (wanted) {
    case wait_kind::idle:
      set_deadline(wanted, bounds_.server.idle_timeout);
      break;
    case wait_kind::head:
      set_deadline(wanted, bounds_.server.request_head_timeout);
      break;
    default:
      waiting_ = wait_kind::none;  // a wait still armed finds nothing to end
  }
}

void connection::set_deadline(wait_kind kind, std::chrono::milliseconds after) {
  waiting_ = kind;
  deadline_ = std::chrono::steady_clock::now() + after;
  // A wait already armed for no later than this one is left alone: it finds the new
  // deadline when it ends and waits on. So a request costs no timer operation.
  if (timer_armed_ && timer_.expiry() <= deadline_) return;
  arm_wait();
}

void connection::arm_wait() {
  timer_armed_ = true;
  const unsigned generation = ++timer_generation_;
  timer_.expires_at(deadline_);
  boost::weak_ptr<connection> weak = shared_from_this();
  timer_.async_wait([weak, generation](const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) return;
    if (auto self = weak.lock()) self->handle_timer(generation);
  });
}

void connection::handle_timer(unsigned generation) {
  {
    boost::lock_guard<boost::recursive_mutex> lock(mutex_);
    if (generation != timer_generation_) return;
    timer_armed_ = false;
    if (waiting_ == wait_kind::none || !socket_.is_open()) return;
    if (waiting_ != wait_kind::websocket_close && busy()) {
      // Not idle: the wait starts afresh once the reply has left.
      waiting_ = wait_kind::none;
      return;
    }
    if (std::chrono::steady_clock::now() < deadline_) {
      arm_wait();
      return;
    }
    const char* what = waiting_ == wait_kind::idle   ? "idle"
                       : waiting_ == wait_kind::head ? "request head"
                                                     : "websocket close";
    tavro::log::write(tavro::log::debug, nullptr, file, 372, "%s time-out: closing\n", what);
    waiting_ = wait_kind::none;
  }
  close();
}

bool connection::closed() const {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  return !socket_.is_open();
}

void connection::close() { stop(boost::system::error_code()); }

void connection::stop(const boost::system::error_code& error) {
  std::list<boost::shared_ptr<reply_placeholder>> slots;
  boost::shared_ptr<connection> held;
  {
    boost::lock_guard<boost::recursive_mutex> lock(mutex_);
    if (!socket_.is_open()) return;
    ++timer_generation_;
    waiting_ = wait_kind::none;
    timer_armed_ = false;
    timer_.cancel();
    held_ = false;
    held.swap(held_self_);
    try {
      socket_.cancel();
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, file, 91, "runtime error while handling 'cancel': %s\n", e.what());
    }
    try {
      socket_.close();
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, file, 100, "runtime error while handling 'close': %s\n", e.what());
    }
    slots.swap(pending_);
    // The head's write is in flight; its completion reports the cancellation.
    if (write_queue_.size() > 1) write_queue_.resize(1);
  }

  // Waiters and callbacks are user code: they never run under the lock.
  for (auto& slot : slots) {
    try {
      if (error) {
        slot->fail(error);
      } else {
        slot->complete(boost::shared_ptr<reply>());
      }
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, file, 123, "runtime error while handling 'promise' request: %s\n",
                        e.what());
    }
  }

  if (error && handler_) {
    try {
      handler_->handle_request(shared_from_this(), boost::shared_ptr<const request>());
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, nullptr, file, 141, "runtime error while handling 'close' request: %s\n",
                        e.what());
    }
  }
  // Reading was held: this was perhaps the last owner. Let it go outside this call.
  if (held) boost::asio::post(*io_service_, [held] {});
}

void connection::send_message(boost::shared_ptr<const message> message) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  if (!socket_.is_open()) throw boost::system::system_error(boost::asio::error::connection_reset);
  if (answering_) {
    // The request's final reply: any reply but an interim one (101 ends the exchange).
    auto answer = dynamic_cast<const reply*>(message.get());
    if (answer && (answer->status_code < 100 || answer->status_code == status_type::switching_protocols ||
                   answer->status_code >= 200))
      answering_ = false;
  }
  write_queue_.push_back(message);
  if (write_queue_.size() == 1) start_write();
}

void connection::start_write() {
  while (!write_queue_.empty() && socket_.is_open()) {
    write_format_ = format_;
    write_buffers_ = format_->format(write_queue_.front());
    write_index_ = 0;
    if (!write_now()) return;
    const auto& head = write_queue_.front();
    if (head && !head->keep_alive()) {
      // Closing completes slots, which must not happen under the caller's lock.
      auto self = shared_from_this();
      boost::asio::post(*io_service_, [self] { self->handle_write(boost::system::error_code()); });
      return;
    }
    written(write_queue_.front());
    write_queue_.pop_front();
  }
  resume_if_released();
}

void connection::begin_streamed_reply() {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  ++streams_;
}

void connection::end_streamed_reply() {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  if (streams_ > 0) --streams_;
  resume_if_released();
}

void connection::request_released(unsigned serial) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  if (serial != request_serial_ || !answering_) return;
  // The handler let go without a final reply: it answered in pieces, or not at all.
  answering_ = false;
  resume_if_released();
}

bool connection::hold_after_request(std::size_t from, std::size_t to) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  if (!socket_.is_open() || !busy()) return false;
  // The next request's reply would be queued before a late reply to this one, behind it
  // or, for a streamed body, between its pieces; and a peer that does not read would make
  // this side queue reply after reply: the rest stays in buffer_, and no read is armed,
  // until this request is answered and its reply has left.
  held_ = true;
  held_from_ = from;
  held_to_ = to;
  held_self_ = shared_from_this();
  // Waiting for the peer to read is not idling; the end of a WebSocket close still comes.
  if (waiting_ != wait_kind::websocket_close) waiting_ = wait_kind::none;
  return true;
}

void connection::resume_if_released() {
  if (!held_ || busy() || !socket_.is_open()) return;
  held_ = false;
  boost::shared_ptr<connection> self;
  self.swap(held_self_);
  const std::size_t from = held_from_;
  const std::size_t to = held_to_;
  // Not on this thread: the caller may be a handler inside the read path of a request.
  boost::asio::post(*io_service_, [self, from, to] { self->resume(from, to); });
}

void connection::resume(std::size_t from, std::size_t to) {
  if (parse_input(from, to, true)) start();
}

// Under mutex_. Writes what the socket takes at once, on the calling thread (a request
// normally leaves right here, with no hand-over to an I/O thread); when the socket is
// full, the rest goes on asynchronously. True when all of the message is written.
// Every operation on the socket is started under mutex_, so none races a close.
bool connection::write_now() {
  for (;;) {
    while (write_index_ < write_buffers_.size() && write_buffers_[write_index_].size() == 0) ++write_index_;
    if (write_index_ == write_buffers_.size()) return true;
    std::vector<boost::asio::const_buffer> rest(write_buffers_.begin() + static_cast<std::ptrdiff_t>(write_index_),
                                                write_buffers_.end());
    boost::system::error_code error;
    std::size_t bytes = socket_.write_some(rest, error);
    auto self = shared_from_this();
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
      socket_.async_write_some(rest, [self](const boost::system::error_code& e, std::size_t n) {
        self->handle_write_some(e, n);
      });
      return false;
    }
    if (error) {
      boost::asio::post(*io_service_, [self, error] { self->handle_write(error); });
      return false;
    }
    advance_write(bytes);
  }
}

void connection::advance_write(std::size_t bytes) {
  while (bytes > 0 && write_index_ < write_buffers_.size()) {
    auto& head = write_buffers_[write_index_];
    if (bytes >= head.size()) {
      bytes -= head.size();
      ++write_index_;
    } else {
      head += bytes;
      bytes = 0;
    }
  }
}

void connection::handle_write_some(const boost::system::error_code& error, std::size_t bytes) {
  if (error) {
    handle_write(error);
    return;
  }
  bool open = false;
  {
    boost::lock_guard<boost::recursive_mutex> lock(mutex_);
    open = socket_.is_open();
    if (open) {
      advance_write(bytes);
      if (!write_now()) return;
    }
  }
  handle_write(open ? boost::system::error_code() : boost::system::error_code(boost::asio::error::operation_aborted));
}

void connection::handle_write(const boost::system::error_code& error) {
  if (error) {
    tavro::log::write(tavro::log::debug, "connection_category", file, 560, "write error %s", error.message().c_str());
    stop(error);
    return;
  }
  bool close_now = false;
  boost::shared_ptr<connection> held;  // let go after the lock
  {
    boost::lock_guard<boost::recursive_mutex> lock(mutex_);
    if (!write_queue_.empty()) {
      const auto& head = write_queue_.front();
      if (head && !head->keep_alive()) {
        close_now = true;
        write_queue_.clear();
        // The connection ends with this reply: requests held behind it are never read. The
        // end of a streamed reply on another thread, between here and the close, must not
        // find the connection idle and still held, and resume reading them.
        held_ = false;
        held.swap(held_self_);
      } else {
        written(head);
        write_queue_.pop_front();
        start_write();
      }
    }
  }
  if (close_now) close();
}

void connection::issue_request_internal(boost::shared_ptr<const request> request,
                                        boost::shared_ptr<reply_placeholder> slot) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  send_message(request);
  pending_.push_back(slot);
}

boost::shared_ptr<reply> connection::issue_request(boost::shared_ptr<const request> request) {
  auto slot = boost::make_shared<reply_placeholder>();
  issue_request_internal(request, slot);
  try {
    slot->wait(false, boost::chrono::steady_clock::time_point());
    return slot->take();
  } catch (const boost::thread_interrupted&) {
    tavro::log::write(tavro::log::error, nullptr, file, 233, "clean_canceled_request\n");
    abandon(slot);
    throw;
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, nullptr, file, 175, "connection::issue_request: %s\n", e.what());
    clean_canceled_request(slot);
    return boost::shared_ptr<reply>();
  }
}

void connection::issue_request(boost::shared_ptr<const request> request, const reply_callback& callback) {
  issue_request_internal(request, boost::make_shared<reply_placeholder>(callback));
}

boost::shared_ptr<reply> connection::issue_request_experimental(boost::shared_ptr<const request> request,
                                                                long long timeout_ms, long long /*retry_count*/) {
  // Matching is by arrival order only, so a copy sent again after a time-out could have
  // its reply taken for another request's: every request goes out once.
  auto slot = boost::make_shared<reply_placeholder>();
  issue_request_internal(request, slot);
  auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  try {
    if (!slot->wait(true, deadline)) {
      tavro::log::write(tavro::log::error, nullptr, file, 233, "clean_canceled_request\n");
      if (abandon(slot)) {
        tavro::log::write(tavro::log::error, nullptr, file, 200, "timeout: return empty request\n");
        return boost::shared_ptr<reply>();
      }
      // The reader took the slot out of the queue at this very moment and completes it
      // next (with the reply, or empty when the connection stops): wait for that, or the
      // reply would be lost and the caller told "empty".
      slot->wait(false, boost::chrono::steady_clock::time_point());
    }
    auto value = slot->take();
    if (!value) tavro::log::write(tavro::log::error, nullptr, file, 210, "reply is empty\n");
    return value;
  } catch (const boost::thread_interrupted&) {
    tavro::log::write(tavro::log::error, nullptr, file, 215, "boost::thread_interrupted\n");
    tavro::log::write(tavro::log::error, nullptr, file, 233, "clean_canceled_request\n");
    abandon(slot);
    throw;
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, nullptr, file, 224, "connection::issue_request_experimental: %s\n",
                      e.what());
    clean_canceled_request(slot);
    return boost::shared_ptr<reply>();
  }
}

bool connection::withdraw(const boost::shared_ptr<reply_placeholder>& slot) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  auto before = pending_.size();
  pending_.remove(slot);
  return pending_.size() != before;
}

bool connection::abandon(const boost::shared_ptr<reply_placeholder>& slot) {
  if (!withdraw(slot)) return false;
  slot->complete(boost::shared_ptr<reply>());
  // The peer may still answer; closing keeps that late reply from being matched to the
  // next request. The client opens a fresh connection for it.
  close();
  return true;
}

bool connection::clean_canceled_request(boost::shared_ptr<reply_placeholder>& slot) {
  tavro::log::write(tavro::log::error, nullptr, file, 233, "clean_canceled_request\n");
  if (!slot) return false;
  withdraw(slot);
  slot->complete(boost::shared_ptr<reply>());
  return true;
}

void connection::handle_read(const boost::system::error_code& error, std::size_t bytes) {
  if (!parse_input(0, bytes, !error)) return;

  if (!error) {
    start();
    return;
  }
  if (error == boost::asio::error::eof) {
    tavro::log::write(tavro::log::debug, nullptr, file, 358, "closed by remote\n");
    // A reply whose body runs to the close is complete now; it goes to its waiter
    // before the others learn of the close.
    boost::shared_ptr<message_format> format;
    {
      boost::lock_guard<boost::recursive_mutex> lock(mutex_);
      format = format_;
    }
    if (auto last = boost::dynamic_pointer_cast<reply>(format->end_of_stream())) handle_reply(last);
  } else {
    tavro::log::write(tavro::log::debug, nullptr, file, 360, "error %s\n", error.message().c_str());
  }
  if (error == boost::asio::error::operation_aborted) {
    tavro::log::write(tavro::log::info, nullptr, file, 368,
                      "%p====================================1.boost::asio::error::operation_aborted: ignored\n",
                      static_cast<void*>(this));
    start();
  } else {
    stop(error);
  }
}

bool connection::parse_input(std::size_t from, std::size_t to, bool may_hold) {
  const char* pos = buffer_.data() + from;
  const char* end = buffer_.data() + to;
  while (pos != end) {
    boost::shared_ptr<message_format> format;
    {
      boost::lock_guard<boost::recursive_mutex> lock(mutex_);
      format = format_;
    }
    boost::tuple<boost::logic::tribool, const char*, boost::shared_ptr<message>> parsed;
    try {
      parsed = format->parse(pos, end);
    } catch (const std::exception& e) {
      // Running out of memory inside the codec: end the connection in order, so that no
      // waiter is left without an answer.
      tavro::log::write(tavro::log::error, category, file, 431, "an exception was thrown: %s", e.what());
      stop(dynamic_cast<const std::bad_alloc*>(&e) ? boost::asio::error::no_memory
                                                     : boost::asio::error::fault);
      return false;
    } catch (...) {
      stop(boost::asio::error::fault);
      return false;
    }
    boost::logic::tribool result = parsed.get<0>();
    const char* next = parsed.get<1>();
    boost::shared_ptr<message> message = parsed.get<2>();

    if (!handle_read_upload(result, message)) {
      tavro::log::write(tavro::log::error, nullptr, file, 323, "handle_read_upload failed\n");
      result = false;
    }

    if (result) {
      pos = next;
      message_begun_ = false;
      head_done_ = false;
      if (auto req = boost::dynamic_pointer_cast<request>(message)) {
        handle_request(req);
        if (may_hold && hold_after_request(static_cast<std::size_t>(pos - buffer_.data()),
                                           static_cast<std::size_t>(end - buffer_.data())))
          return false;
      } else {
        handle_reply(boost::dynamic_pointer_cast<reply>(message));
      }
    } else if (!result) {
      message_begun_ = false;
      head_done_ = false;
      bool was_open = !closed();
      bad_message(message, next, end);
      pos = next;
      if (was_open) return false;
    } else {
      message_begun_ = true;
      pos = end;
    }
  }
  return true;
}

void connection::bad_message(boost::shared_ptr<message> message, const char* rest, const char* end) {
  tavro::log::write(tavro::log::error, nullptr, file, 341, "error while parsing the request\n");
  boost::asio::ip::tcp::endpoint peer;
  {
    boost::lock_guard<boost::recursive_mutex> lock(mutex_);
    peer = peer_;
  }
  tavro::log::write(tavro::log::info, category, file, 343, "received bad http/rtsp message: %s from %s:%d",
                    escaped(rest, end).c_str(), peer.address().to_string().c_str(), static_cast<int>(peer.port()));
  if (closed()) return;
  auto answer = boost::make_shared<reply>();
  answer->protocol(message ? message->protocol() : std::string("HTTP/1.0"));
  answer->status(status_type::bad_request, true);
  try {
    send_message(answer);
  } catch (...) {
  }
  close();
}

void connection::handle_request(boost::shared_ptr<request> request) {
  try {
    boost::shared_ptr<request_handler_base> handler;
    bool websocket = false;
    unsigned serial = 0;
    {
      boost::lock_guard<boost::recursive_mutex> lock(mutex_);
      if (!socket_.is_open()) return;
      request->local_endpoint(socket_.local_endpoint());
      request->remote_endpoint(socket_.remote_endpoint());
      websocket = mode_ == mode_websocket;
      if (websocket) request->uri(path_);
      handler = handler_;
      if (!websocket) {
        // From here until its final reply is queued, or the handler lets go of it without
        // one, the request is in progress: a handler may answer later, from a timer or
        // another thread, as long as it holds the connection it is given.
        answering_ = true;
        serial = ++request_serial_;
      }
    }
    if (websocket && websocket_control(request)) return;
    // Frames come and go as the application likes: only requests await a reply.
    boost::shared_ptr<connection> self = shared_from_this();
    if (!websocket) self = boost::shared_ptr<connection>(boost::make_shared<request_hold>(self, serial), this);
    bool failed = true;
    try {
      if (!handler) throw std::runtime_error("no request handler");
      handler->handle_request(self, request);
      failed = false;
    } catch (const std::exception& e) {
      tavro::log::write(tavro::log::error, category, file, 413, "exception while handling request: %s", e.what());
    } catch (...) {
      tavro::log::write(tavro::log::error, category, file, 421, "non-standard exception while handling a request");
    }
    if (failed) {
      auto answer = boost::make_shared<reply>(*request);
      answer->status(status_type::internal_server_error, true);
      try {
        send_message(answer);
      } catch (...) {
      }
    }
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, category, file, 431, "an exception was thrown: %s", e.what());
    close();
  }
}

void connection::handle_reply(boost::shared_ptr<reply> reply) {
  boost::shared_ptr<reply_placeholder> slot;
  {
    boost::lock_guard<boost::recursive_mutex> lock(mutex_);
    if (pending_.empty()) {
      tavro::log::write(tavro::log::error, category, file, 473, "handle_read: received unexpected reply");
      return;
    }
    slot = pending_.front();
    pending_.pop_front();
  }
  // A peer that says it closes after this reply (HTTP/1.0, "Connection: close") would
  // never answer a request sent behind it: close first, so that whoever gets this reply
  // finds the connection closed and the client opens a new one for the next request.
  if (reply && !reply->keep_alive()) close();
  try {
    slot->complete(reply);
  } catch (const std::exception& e) {
    tavro::log::write(tavro::log::error, category, file, 454, "exception while handling reply: %s", e.what());
  } catch (...) {
    tavro::log::write(tavro::log::error, category, file, 457, "non-standard exception while handling reply");
  }
}

void connection::install_format(connection_mode mode, const std::string& path,
                                boost::shared_ptr<message_format> format) {
  boost::lock_guard<boost::recursive_mutex> lock(mutex_);
  mode_ = mode;
  path_ = path;
  format_ = format;
  // The upgrade request is answered: frames await no reply.
  if (mode != mode_httprtsp) answering_ = false;
}

}  // namespace httprtsp
