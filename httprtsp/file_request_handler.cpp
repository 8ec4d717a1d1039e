#include "httprtsp/file_request_handler.h"

#include "httprtsp/chunk.h"
#include "httprtsp/connection.h"
#include "httprtsp/request_handler.h"
#include "httprtsp/uri.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/mutex.hpp>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace httprtsp {
namespace {

constexpr std::size_t piece_size = 4096;
// Pieces queued on the connection but not yet written, per file: what a file being served
// holds in memory at most.
constexpr unsigned pieces_in_flight = 16;

// One piece of a body that is not chunked (the whole body of an HTTP/1.0 reply), the last
// of which closes the connection.
class raw_piece : public chunk {
 public:
  explicit raw_piece(bool last) : last_(last) {}
  std::vector<boost::asio::const_buffer> to_buffers() const override {
    std::vector<boost::asio::const_buffer> buffers;
    if (auto payload = content()) buffers.push_back(boost::asio::buffer(payload->data(), payload->size()));
    return buffers;
  }
  bool keep_alive() const override { return !last_; }

 private:
  bool last_;
};

// The head of an HTTP/1.0 reply whose body follows in pieces: the connection must stay
// open until the last piece, which closes it.
class streamed_head : public reply {
 public:
  explicit streamed_head(const request& request) : reply(request) {}
  bool keep_alive() const override { return true; }
};

// A reply with its whole chunked body in one message (a file of one piece), so that it
// leaves in one write.
class chunked_reply : public reply {
 public:
  explicit chunked_reply(const request& request) : reply(request) {}
  std::vector<boost::asio::const_buffer> to_buffers() const override {
    auto buffers = reply::to_buffers();
    for (const auto& piece : pieces_) {
      auto more = piece.to_buffers();
      buffers.insert(buffers.end(), more.begin(), more.end());
    }
    return buffers;
  }
  std::vector<chunk> pieces_;
};

class unique_fd {
 public:
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Reads exactly `size` bytes; false on an error or an early end of the file.
bool read_piece(int fd, std::vector<char>& piece) {
  std::size_t have = 0;
  while (have < piece.size()) {
    ssize_t n = ::read(fd, piece.data() + have, piece.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
  return true;
}

// A file on its way out: reads the next piece when one of those in flight has been
// written. Held by the pieces on the write queue; holds the connection weakly (the
// connection itself, not the handler's hold of it, which lets go when the handler has
// answered). While it lasts, the connection reads no further request, whose reply would
// land between pieces: it begins before the reply's head is queued.
class file_stream : public boost::enable_shared_from_this<file_stream> {
 public:
  file_stream(const boost::shared_ptr<connection>& connection, int fd, std::uint64_t size, bool chunked, bool more,
              boost::function<void()> then)
      : connection_(connection->shared_from_this()),
        fd_(fd),
        remaining_(size),
        chunked_(chunked),
        more_(more),
        then_(std::move(then)) {
    connection->begin_streamed_reply();
  }
  // Also when the connection closed and dropped the pieces.
  ~file_stream() { end(); }

  void pump() {
    auto conn = connection_.lock();
    if (!conn) return;
    boost::function<void()> then;
    bool done = false;
    try {
      boost::lock_guard<boost::mutex> lock(mutex_);
      while (in_flight_ < pieces_in_flight && !finished_) {
        if (remaining_ == 0) {
          finish(*conn);
          break;
        }
        auto payload = boost::make_shared<std::vector<char>>(
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, piece_size)));
        if (!read_piece(fd_.get(), *payload)) {
          // The file shrank or cannot be read: a last chunk would claim a whole body.
          finished_ = true;
          then_.clear();
          conn->close();
          end();
          return;
        }
        remaining_ -= payload->size();
        const bool last_raw = !chunked_ && remaining_ == 0 && !more_;
        boost::shared_ptr<chunk> piece;
        if (chunked_) {
          piece = boost::make_shared<chunk>();
        } else {
          piece = boost::make_shared<raw_piece>(last_raw);
        }
        piece->content(payload);
        auto self = shared_from_this();
        piece->on_written([self] { self->piece_written(); });
        ++in_flight_;
        if (last_raw) finished_ = true;
        conn->send_message(piece);
      }
      if (finished_ && in_flight_ == 0) {
        then.swap(then_);
        done = true;
      }
    } catch (const boost::system::system_error&) {
      // The connection closed meanwhile: nothing more to send.
      return;
    }
    if (then) then();
    // After `then`, which may queue more of the same body.
    if (done) end();
  }

 private:
  void piece_written() {
    {
      boost::lock_guard<boost::mutex> lock(mutex_);
      --in_flight_;
    }
    pump();
  }

  // The connection may read the next request once what is queued has been written.
  void end() {
    if (ended_.exchange(true)) return;
    if (auto conn = connection_.lock()) conn->end_streamed_reply();
  }

  // Under mutex_: the whole file has been queued; end the body unless more follows.
  void finish(connection& conn) {
    finished_ = true;
    if (more_) return;
    if (chunked_) {
      conn.send_message(boost::make_shared<chunk>());
    } else {
      conn.send_message(boost::make_shared<raw_piece>(true));
    }
  }

  boost::weak_ptr<connection> connection_;
  unique_fd fd_;
  std::uint64_t remaining_;
  bool chunked_;
  bool more_;
  boost::function<void()> then_;
  boost::mutex mutex_;
  unsigned in_flight_ = 0;
  bool finished_ = false;
  std::atomic<bool> ended_{false};
};

// Queues the pieces of an open file (owned from here on) as they are written: chunks, or
// bare pieces of a body that is not chunked.
void stream_file(const boost::shared_ptr<connection>& connection, int fd, std::uint64_t size, bool chunked, bool more,
                 boost::function<void()> then) {
  // A file that could not be opened: only what ends the body.
  if (fd < 0) size = 0;
  auto stream = boost::make_shared<file_stream>(connection, fd, size, chunked, more, std::move(then));
  stream->pump();
}

// Names are opened without waiting: opening a FIFO for reading otherwise waits for a
// writer, and would hold the I/O thread that serves the request.
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Whether a name opened with open_flags is a regular file, which then reads as usual.
bool regular_file(int fd, struct stat& info) {
  if (::fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Opens a regular file; -1 (and errno) otherwise.
int open_regular(const std::string& path, struct stat& info) {
  unique_fd fd(::open(path.c_str(), open_flags));
  if (fd.get() < 0 || !regular_file(fd.get(), info)) return -1;
  return fd.release();
}

std::string mime_type_of(const std::string& file_path) {
  std::string extension = std::filesystem::path(file_path).filename().extension().string();
  if (extension.size() > 1) extension.erase(0, 1);
  return mime_types::extension_to_type(extension);
}

bool has_dot_dot_segment(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The date text of a modification time. Formatting builds a locale each time, a visible
// share of serving a small file: each thread keeps the last one.
std::string date_text(time_t mtime) {
  thread_local time_t last_time = -1;
  thread_local std::string last_text;
  if (mtime != last_time) {
    last_text = header::http_date(boost::posix_time::from_time_t(mtime));
    last_time = mtime;
  }
  return last_text;
}

// Answers with the open file: 304 when the request's If-Modified-Since equals its date
// text; else the head and the body, in the head's message when it is one piece.
void serve_open_file(const boost::shared_ptr<connection>& connection, const request& request, unique_fd& fd,
                     const struct stat& info, const std::string& name, bool more) {
  const std::string date = date_text(info.st_mtime);
  auto since = request.find_header("If-Modified-Since");
  if (since != request.headers().end() && since->second == date) {
    // 304 carries neither body nor the headers that would describe one.
    auto answer = boost::make_shared<reply>(request);
    answer->status(status_type::not_modified, false);
    answer->add_header("Last-Modified", date);
    answer->add_header("Cache-Control", "max-age=120");
    connection->send_message(answer);
    return;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const bool chunked = request.protocol() == "HTTP/1.1";
  boost::shared_ptr<reply> head;
  const bool whole_in_head = chunked && !more && size <= piece_size;
  if (whole_in_head) {
    auto whole = boost::make_shared<chunked_reply>(request);
    if (size > 0) {
      auto payload = boost::make_shared<std::vector<char>>(static_cast<std::size_t>(size));
      if (!read_piece(fd.get(), *payload)) {
        connection->close();
        return;
      }
      whole->pieces_.emplace_back();
      whole->pieces_.back().content(payload);
    }
    whole->pieces_.emplace_back();
    head = whole;
  } else if (chunked) {
    head = boost::make_shared<reply>(request);
  } else {
    head = boost::make_shared<streamed_head>(request);
  }
  // A reply sent after its request's handler returned ends that request's hold on reading
  // when its head is queued: the body must already hold it then.
  boost::shared_ptr<file_stream> body;
  if (!whole_in_head) body = boost::make_shared<file_stream>(connection, fd.release(), size, chunked, more,
                                                             boost::function<void()>());
  head->add_header(header::content_type, mime_type_of(name));
  head->add_header("Last-Modified", date);
  head->add_header("Cache-Control", "max-age=120");
  if (chunked) {
    head->add_header(header::transfer_encoding, "chunked");
  } else {
    head->add_header(header::content_length, std::to_string(size));
  }
  head->status(status_type::ok, false);
  connection->send_message(head);
  if (body) body->pump();
}

// openat2 with RESOLVE_BENEATH: the name is resolved inside the directory, symbolic links
// included, in one call. -1 with errno ENOSYS where the kernel lacks it.
int open_beneath(int directory, const std::string& relative) {
#ifdef SYS_openat2
  struct {
    std::uint64_t flags, mode, resolve;
  } how{open_flags, 0, 0x08 /* RESOLVE_BENEATH */ | 0x02 /* RESOLVE_NO_MAGICLINKS */};
  return static_cast<int>(::syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof how));
#else
  (void)directory;
  (void)relative;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

file_request_handler::file_request_handler(const std::string& document_root)
    : document_root_(document_root),
      root_fd_(::open(document_root.empty() ? "." : document_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      open_beneath_(open_beneath) {}

file_request_handler::~file_request_handler() {
  if (root_fd_ >= 0) ::close(root_fd_);
}

void file_request_handler::handle_request(boost::shared_ptr<connection> connection,
                                          boost::shared_ptr<const request> request) {
  if (!request) return;
  if (!boost::algorithm::starts_with(request->protocol(), "HTTP/")) {
    send_stock_reply(connection, *request, status_type::bad_request);
    return;
  }
  if (request->method() != command::get) {
    send_stock_reply(connection, *request, status_type::forbidden);
    return;
  }
  std::string path;
  if (!uri::decode_path(uri(request->uri()).path(), path) || path.empty() || path.front() != '/') {
    send_stock_reply(connection, *request, status_type::bad_request);
    return;
  }
  if (path == "/") path = "/index.html";
  if (has_dot_dot_segment(path)) {
    send_stock_reply(connection, *request, status_type::not_found);
    return;
  }
  // The name must stay under the root once every link in it is followed: resolved by the
  // kernel beneath the root where it can, else (an old kernel, a sandbox that refuses
  // system calls it does not know, or a link by an absolute name, which the kernel will
  // not follow there) by comparing canonical names.
  struct stat info {};
  unique_fd fd(root_fd_ >= 0 ? open_beneath_(root_fd_, path.substr(1)) : -1);
  if (fd.get() < 0 && (root_fd_ < 0 || errno == ENOSYS || errno == EXDEV || errno == EPERM)) {
    std::error_code error;
    auto root = std::filesystem::canonical(document_root_, error);
    std::filesystem::path target;
    if (!error) target = std::filesystem::canonical(document_root_ + path, error);
    const std::string root_text = root.string();
    const std::string target_text = target.string();
    if (error || target_text.size() <= root_text.size() || target_text.compare(0, root_text.size(), root_text) != 0 ||
        (root_text.back() != '/' && target_text[root_text.size()] != '/')) {
      send_stock_reply(connection, *request, status_type::not_found);
      return;
    }
    send_file(connection, request, target_text, false);
    return;
  }
  if (fd.get() < 0 || !regular_file(fd.get(), info)) {
    send_stock_reply(connection, *request, status_type::not_found);
    return;
  }
  serve_open_file(connection, *request, fd, info, path, false);
}

void file_request_handler::set_beneath_opener(beneath_opener opener) { open_beneath_ = std::move(opener); }

void file_request_handler::send_file(boost::shared_ptr<connection> connection,
                                     boost::shared_ptr<const request> request, const std::string& file_path,
                                     bool more) {
  struct stat info {};
  unique_fd fd(open_regular(file_path, info));
  if (fd.get() < 0) {
    send_stock_reply(connection, *request, status_type::not_found);
    return;
  }
  serve_open_file(connection, *request, fd, info, file_path, more);
}

void file_request_handler::append_file(boost::shared_ptr<connection> connection, const std::string& file_path,
                                       bool more, boost::function<void()> then) {
  struct stat info {};
  int fd = open_regular(file_path, info);
  stream_file(connection, fd, static_cast<std::uint64_t>(info.st_size), true, more, std::move(then));
}

}  // namespace httprtsp
