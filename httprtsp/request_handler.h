// The request router of the server side: request handlers under path keys; each request
// goes to the handler whose key is the longest prefix of its decoded path, 404 when none
// is. Handlers may be added and removed while connections are being served.
#pragma once

#include "httprtsp/request_handler_base.h"
#include "httprtsp/vocabulary.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <map>
#include <string>

namespace httprtsp {

class connection;
class request;

// Key order of the router: shorter keys first; keys of one length by their bytes as
// unsigned values. The empty key comes first of all.
bool fncomp(const std::string& a, const std::string& b);

// Answers `request` with the stock page of `code`, or, for a HEAD request and for codes
// that carry no body, with the status line and headers alone.
void send_stock_reply(const boost::shared_ptr<connection>& connection, const request& request, status_type code);

class request_handler : public request_handler_base {
 public:
  request_handler();
  ~request_handler() override;

  // Sets the handler of a key, replacing one already there.
  void add_handler(const std::string& key, boost::shared_ptr<request_handler_base> handler);
  // Removes a key; an absent key is no error.
  void remove_handler(const std::string& key);

  // A null request (the connection stopped) goes to every handler, longest key first. A
  // target whose path does not decode (malformed escape, NUL, encoded "/") gets 400.
  void handle_request(boost::shared_ptr<connection> connection, boost::shared_ptr<const request> request) override;

 private:
  typedef bool (*key_order)(const std::string&, const std::string&);
  std::map<std::string, boost::shared_ptr<request_handler_base>, key_order> handlers_;
  mutable boost::shared_mutex mutex_;
};

}  // namespace httprtsp
