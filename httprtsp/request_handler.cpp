/*
 * Routes requests to handlers kept under a reader-writer lock: adding and removing take it
 * exclusively, and lookups share it only long enough to pick or copy handlers, which then run
 * unlocked.
 */
#include "httprtsp/request_handler.h"

#include "httprtsp/connection.h"
#include "httprtsp/uri.h"

#include <boost/make_shared.hpp>
#include <boost/thread/locks.hpp>

#include <cstring>
#include <vector>

namespace httprtsp {

// Size decides first, so "/a" sorts before "/ab" and "/zz"; keys of equal size compare byte by
// byte through memcmp.
bool fncomp(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

void send_stock_reply(const boost::shared_ptr<connection>& connection, const request& request, status_type code) {
  auto answer = boost::make_shared<reply>(request);
  // A reply to HEAD has no body: a keep-alive client would read it as the next reply.
  answer->status(code, request.method() != command::head);
  connection->send_message(answer);
}

// The map is ordered by fncomp, so reverse iteration visits longer keys before shorter ones.
request_handler::request_handler() : handlers_(&fncomp) {}
request_handler::~request_handler() = default;

void request_handler::add_handler(const std::string& key, boost::shared_ptr<request_handler_base> handler) {
  boost::unique_lock<boost::shared_mutex> lock(mutex_);
  handlers_[key] = std::move(handler);
}

void request_handler::remove_handler(const std::string& key) {
  boost::unique_lock<boost::shared_mutex> lock(mutex_);
  handlers_.erase(key);
}

void request_handler::handle_request(boost::shared_ptr<connection> connection,
                                     boost::shared_ptr<const request> request) {
  // Handlers run outside the lock: they may take long, add or remove handlers, or send.
  if (!request) {
    std::vector<boost::shared_ptr<request_handler_base>> all;
    {
      boost::shared_lock<boost::shared_mutex> lock(mutex_);
      // The copies keep each handler alive through its call, even if it is removed meanwhile.
      for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) all.push_back(it->second);
    }
    for (auto& handler : all) handler->handle_request(connection, request);
    return;
  }
  std::string path;
  if (!uri::decode_path(uri(request->uri()).path(), path)) {
    send_stock_reply(connection, *request, status_type::bad_request);
    return;
  }
  boost::shared_ptr<request_handler_base> chosen;
  {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    // Longest key first, so the first prefix hit is the longest: with keys "" and "/api", the path
    // "/api/v1" picks "/api", and "/x" falls to "", which prefixes every path.
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
      if (path.compare(0, it->first.size(), it->first) == 0) {
        chosen = it->second;
        break;
      }
    }
  }
  if (chosen) {
    chosen->handle_request(connection, request);
  } else {
    send_stock_reply(connection, *request, status_type::not_found);
  }
}

}  // namespace httprtsp
