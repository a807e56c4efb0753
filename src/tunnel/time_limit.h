// Time limits of a client's way to its relay, and the one way to put an awaitable under one.
//   kClientHandshakeLimit   everything the listening side does before the dial (the TLS
//                           handshake with its certificate checks and pinning) completes within
//                           this time of the accept, or the client is closed without a message.
//   kBackendHandshakeLimit  with a dial time limit of 0, the TLS handshake with the backend
//                           (after the TCP connect) gives up after this long.
// A relay, once both ends are ready, has no time limit at all.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace fg {

inline constexpr std::chrono::seconds kClientHandshakeLimit{10};
inline constexpr std::chrono::seconds kBackendHandshakeLimit{30};

// Completes when TIMER expires (or is cancelled).
inline asio::awaitable<void> expiry(asio::steady_timer& timer) {
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// OP's result, or nothing when DEADLINE passes first (OP is then cancelled and its frame gone).
template <class T>
asio::awaitable<std::optional<T>> withinLimit(asio::awaitable<T> op,
                                              std::chrono::steady_clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto first = co_await (std::move(op) || expiry(timer));
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
}

}  // namespace fg
