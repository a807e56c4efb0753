// The metrics endpoint: an HTTP/1.1 server of coroutines on a given io_context, answering each
// connection once (see http_exchange.h) and closing it.
//   - The request head must arrive whole within `timeout` of the accept (else 408) and in at
//     most `maxHeadBytes` (else 431); the response must be written within `timeout` again. Then
//     our side is shut down and what the client still sends is read and dropped until it closes,
//     for at most `linger`, so a request with a body still receives its answer (closing with
//     unread bytes would reset the connection) and a client that never closes frees its slot.
//   - At most `maxScrapes` connections are served at once; while that many are open no further
//     connection is accepted, so the next waits in the listen backlog and is served as soon as
//     one ends (a client that gives up meanwhile costs nothing).
//   - Nothing waits on anything but the context's own asynchronous operations: other work on
//     the context carries on. The context must be run by one thread (the endpoint's state is
//     not locked). The server runs until the context stops or is destroyed.
#pragma once

#include <chrono>
#include <cstddef>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "common/error.h"
#include "metrics/http_exchange.h"

namespace fg::metrics {

struct EndpointLimits {
    std::size_t maxHeadBytes = 8 * 1024;
    std::chrono::milliseconds timeout{5000};
    std::size_t maxScrapes = 16;
    std::chrono::milliseconds linger{1000};
};

// Listens on AT and starts serving. Returns the address it listens on (the port the system
// chose when AT's port is 0), or the error ("listen tcp 127.0.0.1:9400: bind: address already
// in use") when it cannot listen; then nothing is left running.
Result<asio::ip::tcp::endpoint> startEndpoint(asio::io_context& context,
                                              const asio::ip::tcp::endpoint& at,
                                              ScrapeText scrape, EndpointLimits limits = {});

}  // namespace fg::metrics
