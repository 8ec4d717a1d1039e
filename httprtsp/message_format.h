// A codec between the bytes of a TCP stream and messages. Each connection owns one; the
// connection hands every received range to parse() and writes messages through format().
#pragma once

#include "httprtsp/message.h"

#include <boost/asio/buffer.hpp>
#include <boost/logic/tribool.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include <type_traits>
#include <vector>

namespace httprtsp {

class message_format {
 public:
  virtual ~message_format();

  // Starts afresh with the next byte.
  virtual void reset() = 0;
  // The wire form of one outgoing message; the buffers point into the message.
  virtual std::vector<boost::asio::const_buffer> format(boost::shared_ptr<const message> message) = 0;
  // The verdict after one more byte: false = not a valid message, true = complete with
  // this byte, indeterminate = more bytes needed.
  virtual boost::logic::tribool consume(char c) = 0;

  // The peer has closed its side of the stream. Returns the message that the close
  // completes (an HTTP reply without a length, whose body runs to the close), or null;
  // either way the codec starts afresh. A message cut short by the close is dropped.
  virtual boost::shared_ptr<message> end_of_stream();

  // The message under construction (null between messages).
  boost::shared_ptr<message> get_message() const { return message_; }

  // Feeds [begin, end) until a message is complete or proven bad. Returns the verdict,
  // the position just past the deciding byte and the message (which may be null after
  // false); after a verdict the codec is reset. When the range runs out first: an
  // indeterminate verdict, `end` and a null message, and the codec keeps its state.
  template <typename Iterator>
  boost::tuple<boost::logic::tribool, Iterator, boost::shared_ptr<message>> parse(Iterator begin, Iterator end) {
    boost::logic::tribool result = boost::logic::indeterminate;
    if constexpr (std::is_pointer<Iterator>::value &&
                  std::is_same<typename std::remove_cv<typename std::remove_pointer<Iterator>::type>::type,
                               char>::value) {
      const char* pos = begin;
      result = consume_some(pos, end);
      begin += pos - static_cast<const char*>(begin);
    } else {
      while (begin != end) {
        result = consume(*begin++);
        if (!boost::logic::indeterminate(result)) break;
      }
    }
    // One object on every way out, built in place in the caller (no count to change on
    // the way).
    boost::tuple<boost::logic::tribool, Iterator, boost::shared_ptr<message>> done(result, end,
                                                                                  boost::shared_ptr<message>());
    if (boost::logic::indeterminate(result)) return done;
    done.template get<1>() = begin;
    done.template get<2>().swap(message_);
    reset();
    return done;
  }

 protected:
  // Feeds bytes from `pos` on; stops just past the byte that gives a verdict, or at `end`.
  // The default feeds consume() byte by byte; a codec may take whole runs at once.
  virtual boost::logic::tribool consume_some(const char*& pos, const char* end);

  boost::shared_ptr<message> message_;
};

}  // namespace httprtsp
