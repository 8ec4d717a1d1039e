// Server side: a request handler for multipart/form-data POSTs held whole in memory. It
// splits the body into its parts, hands each part with data to handle_upload, and answers
// once: 200 after all parts, 400 when no part has data.
#pragma once

#include "httprtsp/request_handler_base.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>
#include <vector>

namespace httprtsp {

class connection;
class request;

class post_multipart_form_handler : public request_handler_base {
 public:
  post_multipart_form_handler();
  ~post_multipart_form_handler() override;

  // 400 for a protocol other than HTTP, 403 for a method other than POST, 501 for a body
  // that is not multipart/form-data, 400 for a bad boundary.
  void handle_request(boost::shared_ptr<connection> connection, boost::shared_ptr<const request> request) override;

  // One part with data: its header fields and its data. The default does nothing; a
  // subclass uses the parts. It answers nothing: the reply follows all parts.
  virtual void handle_upload(boost::shared_ptr<connection> connection, boost::shared_ptr<const request> request,
                             std::map<std::string, std::string>& fields, std::vector<char>& data);
};

}  // namespace httprtsp
