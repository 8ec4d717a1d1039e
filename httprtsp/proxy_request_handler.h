// The request handler of the control connections to a device: a device has no business
// sending requests there, so every request is refused (the connection answers 500).
#pragma once

#include "httprtsp/request_handler_base.h"

class proxy_request_handler : public httprtsp::request_handler_base {
 public:
  ~proxy_request_handler() override;

  // Ignores the stop notice (a null request); throws std::runtime_error for any request.
  void handle_request(boost::shared_ptr<httprtsp::connection> connection,
                      boost::shared_ptr<const httprtsp::request> request) override;
};
