// A multipart/form-data body split into its parts while it arrives, in pieces of any
// size: the delimiter is searched across the pieces, and the bytes that could be its start
// are held back until the next piece shows whether they are. A part's header block is
// held until its blank line has arrived (within a bound).
#pragma once

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace httprtsp {

// Why a Content-Type does not name a usable multipart body.
enum class multipart_type { form_data, not_form_data, bad_boundary };

// The boundary of "multipart/form-data; boundary=..." (exactly these words and the one
// blank): quotes around it are removed and a further parameter ends it. Empty or longer
// than 70 characters is bad_boundary.
multipart_type multipart_boundary(const std::string& content_type, std::string& boundary);

class multipart_parser : private boost::noncopyable {
 public:
  typedef std::map<std::string, std::string> fields_type;

  // Receives the parts in order.
  class sink {
   public:
    virtual ~sink();
    // A part begins: its header fields (name and value as received, split at ": ").
    virtual void part_begin(const fields_type& fields) = 0;
    // The next bytes of the part's data.
    virtual void part_data(const char* data, std::size_t size) = 0;
    // The part's data is complete.
    virtual void part_end() = 0;
  };

  // `sink` must outlive the parser.
  multipart_parser(const std::string& boundary, sink& sink, std::size_t max_header_block = 16 * 1024);

  // The next bytes of the body; false once the body is malformed (a part's header block
  // longer than the bound). Everything after false is ignored.
  bool feed(const char* data, std::size_t size);
  // The body has ended. A part whose data has no delimiter after it ends here, without
  // the CR LF that would have preceded one.
  void finish();

  // The closing delimiter has been read.
  bool closed() const { return state_ == epilogue; }
  // How many parts have begun.
  std::size_t parts() const { return parts_; }

 private:
  enum state_type { preamble, after_delimiter, headers, data, epilogue, failed };

  void feed_some(const char*& p, const char* end);
  // Searches the delimiter in held + [p, end); emits or drops the bytes before it.
  bool find_delimiter(const char*& p, const char* end, bool emit);
  bool end_of_headers();

  sink& sink_;
  std::string delimiter_;  // CR LF "--" boundary
  std::size_t max_header_block_;
  state_type state_ = preamble;
  std::string held_;       // bytes that may be the start of a delimiter, or a header block
  std::size_t parts_ = 0;
};

}  // namespace httprtsp
