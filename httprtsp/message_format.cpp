/*
 * Default behaviours of every codec: end_of_stream() resets and yields no message, and
 * consume_some() feeds consume() byte by byte, stopping just past the deciding byte.
 */
#include "httprtsp/message_format.h"

namespace httprtsp {

message_format::~message_format() = default;

boost::shared_ptr<message> message_format::end_of_stream() {
  reset();
  return boost::shared_ptr<message>();
}

boost::logic::tribool message_format::consume_some(const char*& pos, const char* end) {
  while (pos != end) {
    boost::logic::tribool result = consume(*pos++);
    if (!boost::logic::indeterminate(result)) return result;
  }
  return boost::logic::indeterminate;
}

}  // namespace httprtsp
