/*
 * Answers a POST whose in-memory body is multipart/form-data. After the protocol, method and
 * Content-Type checks, the whole body goes through a multipart_parser in one feed. A local sink
 * gathers each part's data and passes each part that has data to handle_upload, synchronously,
 * before any reply. One stock reply follows: 200 when parsing did not fail and at least one part
 * had data, otherwise 400.
 */
#include "httprtsp/post_multipart_form_handler.h"

#include "httprtsp/connection.h"
#include "httprtsp/multipart.h"
#include "httprtsp/request_handler.h"

#include <boost/algorithm/string/predicate.hpp>

namespace httprtsp {
namespace {

// Collects each part whole and hands the ones with data on.
class collecting_sink : public multipart_parser::sink {
 public:
  // Holds its own references to the connection and request, which are passed unchanged to every
  // handle_upload call.
  collecting_sink(post_multipart_form_handler& handler, const boost::shared_ptr<connection>& connection,
                  const boost::shared_ptr<const request>& request)
      : handler_(handler), connection_(connection), request_(request) {}

  // Each part starts with empty data; its fields replace the previous part's.
  void part_begin(const multipart_parser::fields_type& fields) override {
    fields_ = fields;
    data_.clear();
  }
  void part_data(const char* data, std::size_t size) override { data_.insert(data_.end(), data, data + size); }
  void part_end() override {
    // A part without data bytes is neither handed on nor counted.
    if (data_.empty()) return;
    ++with_data_;
    handler_.handle_upload(connection_, request_, fields_, data_);
  }

  std::size_t with_data() const { return with_data_; }

 private:
  post_multipart_form_handler& handler_;
  boost::shared_ptr<connection> connection_;
  boost::shared_ptr<const request> request_;
  multipart_parser::fields_type fields_;
  std::vector<char> data_;
  std::size_t with_data_ = 0;
};

}  // namespace

post_multipart_form_handler::post_multipart_form_handler() = default;
post_multipart_form_handler::~post_multipart_form_handler() = default;

void post_multipart_form_handler::handle_request(boost::shared_ptr<connection> connection,
                                                 boost::shared_ptr<const request> request) {
  if (!request) return;
  if (!boost::algorithm::starts_with(request->protocol(), "HTTP/")) {
    send_stock_reply(connection, *request, status_type::bad_request);
    return;
  }
  if (request->method() != command::post) {
    send_stock_reply(connection, *request, status_type::forbidden);
    return;
  }
  auto type = request->find_header(header::content_type);
  std::string boundary;
  // A request with no Content-Type at all is treated like one of another type and gets 501.
  auto kind = type == request->headers().end() ? multipart_type::not_form_data
                                               : multipart_boundary(type->second, boundary);
  if (kind != multipart_type::form_data) {
    send_stock_reply(connection, *request,
                     kind == multipart_type::not_form_data ? status_type::not_implemented : status_type::bad_request);
    return;
  }
  collecting_sink sink(*this, connection, request);
  multipart_parser parser(boundary, sink);
  bool ok = true;
  // A null body feeds nothing, so the parser stays in its preamble, finish() ends no part, and the
  // reply is 400.
  if (auto body = request->content()) ok = parser.feed(body->data(), body->size());
  // finish() is skipped after a failed feed; when the body lacks a closing delimiter, finish()
  // still ends its last part.
  if (ok) parser.finish();
  send_stock_reply(connection, *request,
                   ok && sink.with_data() > 0 ? status_type::ok : status_type::bad_request);
}

void post_multipart_form_handler::handle_upload(boost::shared_ptr<connection>, boost::shared_ptr<const request>,
                                                std::map<std::string, std::string>&, std::vector<char>&) {}

}  // namespace httprtsp
