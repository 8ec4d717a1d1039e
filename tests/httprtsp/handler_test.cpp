/*
 * Checks that proxy_request_handler silently ignores a null request, and throws std::runtime_error
 * with a fixed message for any real request, even one with a null connection.
 */
#include "httprtsp/proxy_request_handler.h"
#include "httprtsp/message.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

TEST(ProxyRequestHandler, IgnoresTheStopNotice) {
  proxy_request_handler handler;
  EXPECT_NO_THROW(handler.handle_request(nullptr, nullptr));
}

TEST(ProxyRequestHandler, RefusesEveryRequest) {
  proxy_request_handler handler;
  auto req = boost::make_shared<httprtsp::request>("GET", "/", "HTTP/1.1");
  try {
    handler.handle_request(nullptr, req);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "handle_request is unimplemented. Discussion with Quenlor required");
  }
}
