// Test support: the outside parties of a relay, driven as coroutines on one io_context. Reading
// a Stream to its end or a given length, writing all of a string to it, spawning a coroutine whose result is
// kept, and running the context until it has nothing left to do or until a condition holds,
// within a bound.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "tunnel/stream.h"

namespace fg {

inline constexpr auto kTestBound = std::chrono::seconds(20);  // no test runs longer than this

// Reads until the end of the stream: the data, and "<error>" appended when it ended in an error.
asio::awaitable<std::string> readToEnd(Stream& s);

// Reads exactly N bytes; fewer when the stream ended or failed first.
asio::awaitable<std::string> readExactly(Stream& s, size_t n);

// Writes all of DATA; false when a write or a wait failed.
asio::awaitable<bool> writeAll(Stream& s, std::string data);

// Runs WORK on CTX; RESULT gets its value when it returns one (not when it throws).
template <class T>
void spawn(asio::io_context& ctx, asio::awaitable<T> work, std::optional<T>& result) {
    asio::co_spawn(ctx, std::move(work), [&result](std::exception_ptr e, T value) {
        if (!e) result = std::move(value);
    });
}

// Runs CTX until it has nothing left to do, at most kTestBound.
void runAll(asio::io_context& ctx);

// Runs CTX until DONE holds (asked after each handler), at most kTestBound.
void runUntil(asio::io_context& ctx, const std::function<bool()>& done);

}  // namespace fg
