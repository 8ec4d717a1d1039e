// Every bound that the messaging library puts on a peer, in one place. Each component
// takes its limits by value at construction, so tests can shrink them (milliseconds
// instead of seconds, a few bytes instead of megabytes).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace httprtsp {

// What the text codec accepts from a peer before it answers false. Bad input from a peer
// must never exhaust memory, so none of these is unbounded.
struct codec_limits {
  std::size_t start_line = 8 * 1024;   // bytes of the start line, CR LF not counted
  std::size_t header_line = 8 * 1024;  // bytes of one header, continuation, trailer or chunk-size line
  std::size_t header_block = 64 * 1024;  // bytes from the start line to the empty line (and of the trailers)
  std::size_t fields = 100;            // header fields of one message (trailer fields count too)
  std::uint64_t body = 64ull * 1024 * 1024;  // bytes of one body, sized or chunked
};

// What the server side accepts from a peer.
struct server_limits {
  // A streamed multipart upload (a firmware image of several hundred MB); such a body is
  // written to its file as it arrives and is not bound by codec_limits::body.
  std::uint64_t upload = 1024ull * 1024 * 1024;
  // Header block of one part of a streamed upload, held until its blank line arrives.
  std::size_t part_header_block = 16 * 1024;
  // Payload of one WebSocket frame; a longer one is refused with close code 1009.
  std::uint64_t websocket_frame = 1024 * 1024;
  // A served connection (connection::serve) is closed when no request begins this long
  // after the last one was read and answered...
  std::chrono::milliseconds idle_timeout{60000};
  // ...or when a request's head (start line and headers) has not arrived whole this long
  // after its first byte. A body is not timed: a firmware image may be slow to come.
  std::chrono::milliseconds request_head_timeout{60000};
  // After refusing a WebSocket frame with a close, how long the peer's close is awaited
  // before the TCP connection is closed all the same.
  std::chrono::milliseconds websocket_close_wait{2000};
};

// Bounds of a client and its connections.
struct limits {
  codec_limits codec;
  server_limits server;
  // How long client::connect may take over resolving and connecting; the device client
  // waits 16000 ms for each exchange, and connecting is part of that exchange.
  std::chrono::milliseconds connect_timeout{16000};
  // How often a connect under way looks whether its client has been cancelled.
  std::chrono::milliseconds cancel_check{50};
};

}  // namespace httprtsp
