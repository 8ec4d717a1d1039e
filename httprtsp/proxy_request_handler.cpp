/*
 * Refuses every request on a device's control connection by throwing; the null stop notice returns
 * quietly.
 */
#include "httprtsp/proxy_request_handler.h"

#include <stdexcept>

proxy_request_handler::~proxy_request_handler() = default;

void proxy_request_handler::handle_request(boost::shared_ptr<httprtsp::connection>,
                                           boost::shared_ptr<const httprtsp::request> request) {
  if (!request) return;
  // The connection answers 500.
  throw std::runtime_error("handle_request is unimplemented. Discussion with Quenlor required");
}
