// One TCP connection that carries HTTP or RTSP text messages both ways. It writes
// requests and hands each reply that comes back to the oldest waiting request (replies
// are matched by order of arrival); it hands every request the peer sends to its request
// handler; it closes on a bad message, a socket error or a message that does not keep
// the connection alive. All socket I/O runs on the threads of the I/O service; the
// threads that issue requests block on a future until the reply, an error or a time-out.
//
// Always owned by boost::shared_ptr: every asynchronous operation holds one.
#pragma once

#include "httprtsp/limits.h"
#include "httprtsp/message.h"
#include "httprtsp/message_format.h"
#include "httprtsp/request_handler_base.h"

#include <boost/array.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/logic/tribool.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/future.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace httprtsp {

class upload_stream;
class upload_temp_file_request_handler;

class connection : public boost::enable_shared_from_this<connection>, private boost::noncopyable {
 public:
  enum connection_mode : int { mode_httprtsp = 0, mode_websocket = 1 };

  typedef boost::function<void(boost::shared_ptr<const reply>)> reply_callback;

  // The pending-reply slot of one request. It is completed exactly once: with the reply,
  // with an empty reply, or with an exception (a connection that stopped with an error).
  class reply_placeholder : private boost::noncopyable {
   public:
    explicit reply_placeholder(reply_callback callback = reply_callback());

    boost::future<boost::shared_ptr<reply>> get_future();
    // Through the callback when one is set, else through the promise. False when the
    // slot was completed before; an exception from the callback passes through.
    bool complete(boost::shared_ptr<reply> value);
    // Callback slots get an empty reply; others the error as a system_error.
    bool fail(const boost::system::error_code& error);
    bool completed() const { return done_.load(); }

   private:
    friend class connection;

    // Stores the outcome of a slot without a callback and wakes its waiter (and the
    // future, when one was taken).
    void publish(boost::shared_ptr<reply> value, const boost::system::error_code& error);
    // Waits until the slot is completed (true) or, when `bounded`, the deadline passes
    // (false). An interruption point, like a future's wait.
    bool wait(bool bounded, boost::chrono::steady_clock::time_point deadline);
    // The reply it was completed with; throws system_error when it failed.
    boost::shared_ptr<reply> take();

    // The issuing thread waits here rather than on a future: a short spin first (a reply
    // on a fast link comes within it, without the cost of sleeping and being woken),
    // then a condition variable. A future is made only for a caller that asks for one.
    boost::mutex mutex_;
    boost::condition_variable ready_cv_;
    std::atomic<bool> ready_{false};
    boost::shared_ptr<reply> value_;
    boost::system::error_code error_;
    std::unique_ptr<boost::promise<boost::shared_ptr<reply>>> promise_;
    reply_callback callback_;
    std::atomic<bool> done_{false};
  };

  connection(boost::shared_ptr<boost::asio::io_context> io_service, boost::shared_ptr<request_handler_base> handler,
             const limits& bounds = limits());
  virtual ~connection();  // close()

  // For the client to connect before start().
  boost::asio::ip::tcp::socket& socket();

  // Arms the read loop once the socket is connected.
  void start();
  // start() for the server end of a connection: from now on it is closed when it waits
  // longer than server_limits::idle_timeout for a request, or longer than
  // server_limits::request_head_timeout for the rest of a request's head.
  void serve();
  // True when the socket is not open.
  bool closed() const;
  // stop() without an error: waiters get empty replies, the handler is not told.
  void close();
  // Closes the socket and completes every pending slot; with an error, waiters get the
  // error (their issuing call returns an empty reply) and the handler gets a null request.
  void stop(const boost::system::error_code& error);

  // Queues one message for writing; throws boost::system::system_error
  // (connection_reset) when closed.
  virtual void send_message(boost::shared_ptr<const message> message);

  // Sends and blocks until the reply (no time limit); an empty reply when the connection
  // stops first. Throws system_error(connection_reset) when closed.
  boost::shared_ptr<reply> issue_request(boost::shared_ptr<const request> request);
  // Sends and returns at once; `callback` gets the reply, or an empty reply when the
  // connection stops first. It runs on an I/O thread.
  void issue_request(boost::shared_ptr<const request> request, const reply_callback& callback);
  // Sends and blocks until the reply or `timeout_ms`; an empty reply on time-out or when
  // the connection stops. A request that times out (or whose waiting thread is
  // interrupted) also closes the connection, so that its late reply can never complete
  // a later request. The request is transmitted once, whatever `retry_count` says.
  // Throws system_error(connection_reset) when closed; passes boost::thread_interrupted on.
  boost::shared_ptr<reply> issue_request_experimental(boost::shared_ptr<const request> request, long long timeout_ms,
                                                      long long retry_count);

  // Queues the request and appends its slot in one hold of the lock.
  void issue_request_internal(boost::shared_ptr<const request> request, boost::shared_ptr<reply_placeholder> slot);
  // Withdraws a slot and completes it with an empty reply unless it was completed
  // already; false for a null slot.
  bool clean_canceled_request(boost::shared_ptr<reply_placeholder>& slot);

  // Server side, WebSocket upgrade: an HTTP/1.1 request asking for it (a version that is
  // not a number is no upgrade); the 101 reply (throws std::invalid_argument without a
  // key); the switch of the codec, after the 101 reply has been sent. From then on every
  // frame reaches the handler as a request whose target is `path`.
  static bool is_websocket_upgrade_request(boost::shared_ptr<const request> request);
  static boost::shared_ptr<reply> websocket_reply(boost::shared_ptr<const request> request);
  void set_connection_mode(connection_mode mode, const std::string& path);

  // Server side: a reply whose body is queued piece by piece as earlier pieces are
  // written. Until it ends, the connection reads no further request, so that replies
  // leave whole and in request order (as it does while any reply is still unwritten).
  // A late reply begins it before it queues its head.
  void begin_streamed_reply();
  void end_streamed_reply();

 protected:
  void handle_read(const boost::system::error_code& error, std::size_t bytes);
  void handle_write(const boost::system::error_code& error);
  void handle_request(boost::shared_ptr<request> request);
  void handle_reply(boost::shared_ptr<reply> reply);
  // Hook of the streamed upload of the server side, after every parse step; false turns
  // the result into a bad message. Without an upload handler it changes nothing.
  bool handle_read_upload(boost::logic::tribool& result, boost::shared_ptr<message> message);

  // Switches the codec (server side: WebSocket upgrade). The caller holds no lock.
  void install_format(connection_mode mode, const std::string& path, boost::shared_ptr<message_format> format);

 private:
  void start_write();  // under mutex_: writes the queue from its head on
  bool write_now();    // under mutex_
  void advance_write(std::size_t bytes);
  void handle_write_some(const boost::system::error_code& error, std::size_t bytes);
  bool withdraw(const boost::shared_ptr<reply_placeholder>& slot);
  // Withdraws a slot nobody waits for any more, completes it empty and closes the
  // connection; false when the slot had already left the queue (its reply is in hand).
  bool abandon(const boost::shared_ptr<reply_placeholder>& slot);
  void bad_message(boost::shared_ptr<message> message, const char* rest, const char* end);
  // Parses and dispatches buffer_[from, to). False when the read loop must not go on: the
  // connection ended, or it holds the rest until the replies written so far have left.
  bool parse_input(std::size_t from, std::size_t to, bool may_hold);
  // After a request was handled: holds reading while a reply is unwritten or streamed.
  bool hold_after_request(std::size_t from, std::size_t to);
  // Under mutex_: reading goes on once nothing holds it any more.
  void resume_if_released();
  void resume(std::size_t from, std::size_t to);
  // Under mutex_: the time-out of what the read loop waits for now.
  void arm_timer();
  enum class wait_kind { none, idle, head, websocket_close };
  void set_deadline(wait_kind kind, std::chrono::milliseconds after);
  void arm_wait();  // a wait that ends at deadline_
  void handle_timer(unsigned generation);
  // The codec for a mode, with this connection's bounds and head hook.
  boost::shared_ptr<message_format> make_format(connection_mode mode);
  // Called by the text codec when a message's header block is complete: notes an expected
  // 100 Continue and a streamed upload, and answers the body bound of that message.
  std::uint64_t head_complete(const message& message);
  // In WebSocket mode: answers control frames and refused frames itself (true), so that
  // only text frames reach the handler.
  bool websocket_control(const boost::shared_ptr<request>& request);
  // Tells a message that it has been written (a streamed body queues its next piece).
  void written(const boost::shared_ptr<const message>& message);
  // Ends a streamed upload that failed or was cut off: closes and removes its file.
  void discard_upload();
  // Writes what the upload received into its file, which it creates first; false when
  // the file cannot be made or written.
  bool write_upload(upload_temp_file_request_handler& handler, const char* data, std::size_t size);
  // Puts the complete file in the target's place; false when that fails or the new name
  // cannot be flushed to the disk.
  bool finish_upload();
  // Once per upload handler, when its first connection is made.
  void sweep_unfinished_uploads();

  // What a handler is given with a request: the connection, held through this, so that
  // the handler letting go of every copy tells the connection that it has answered the
  // request or given it up.
  class request_hold;
  // The hold of request `serial` has gone.
  void request_released(unsigned serial);
  // Under mutex_: a handed-over request awaits its reply, a reply is unwritten or a body
  // is streamed. Then nothing more is read, and no idle or head time-out runs.
  bool busy() const { return answering_ || !write_queue_.empty() || streams_ != 0; }

  boost::shared_ptr<boost::asio::io_context> io_service_;
  boost::asio::ip::tcp::socket socket_;
  boost::shared_ptr<request_handler_base> handler_;
  connection_mode mode_ = mode_httprtsp;
  std::string path_;
  boost::array<char, 8192> buffer_;
  boost::shared_ptr<message_format> format_;
  std::list<boost::shared_ptr<reply_placeholder>> pending_;
  std::list<boost::shared_ptr<const message>> write_queue_;
  mutable boost::recursive_mutex mutex_;

  // The buffers of the message being written and how far the write got.
  std::vector<boost::asio::const_buffer> write_buffers_;
  std::size_t write_index_ = 0;
  boost::asio::ip::tcp::endpoint peer_;  // for the bad-message line, read when started

  limits bounds_;
  // The codec that formatted the message being written; its buffers may point into it.
  boost::shared_ptr<message_format> write_format_;

  // A streamed multipart upload (server side); used on the read path only.
  bool expect_continue_ = false;  // the request under construction waits for 100 Continue
  bool upload_due_ = false;       // the request under construction is streamed
  bool uploading_ = false;        // its file is open
  std::uint64_t total_ = 0;
  std::uint64_t written_ = 0;
  std::uint16_t percent_ = 0;
  int upload_fd_ = -1;         // the file being written, beside the target ...
  std::string upload_path_;    // ... and its name
  std::string upload_target_;  // renamed to when the upload is complete
  std::shared_ptr<upload_stream> upload_;
  upload_temp_file_request_handler* upload_handler_ = nullptr;  // handler_, when it is one

  // Reading held after a request (read path, under mutex_): the unparsed rest of buffer_,
  // and the connection itself, which no read keeps alive meanwhile.
  unsigned streams_ = 0;  // streamed replies not ended
  // The request last handed over has no final reply queued yet, and its handler has not
  // let go of it. Reading is held meanwhile, so at most one request awaits its reply.
  bool answering_ = false;
  unsigned request_serial_ = 0;
  bool held_ = false;
  std::size_t held_from_ = 0;
  std::size_t held_to_ = 0;
  boost::shared_ptr<connection> held_self_;

  // Time-outs of the read loop (under mutex_). One wait is armed at a time; it ends at
  // or before `deadline_` and waits on when the deadline moved later meanwhile.
  bool serving_ = false;
  bool message_begun_ = false;  // the codec holds part of a message
  bool head_done_ = false;      // ... whose head is complete
  wait_kind waiting_ = wait_kind::none;
  std::chrono::steady_clock::time_point deadline_;
  bool timer_armed_ = false;
  unsigned timer_generation_ = 0;
  boost::asio::steady_timer timer_;
};

}  // namespace httprtsp
