/*
 * Turns a host and port into endpoints by the first route that fits: an empty host gives fixed
 * wildcard or loopback addresses, a literal address is used as parsed, and anything else goes to
 * the asynchronous resolver.
 */
#include "tunnel/endpoints.h"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tunnel/net_error.h"

namespace fg {

using asio::ip::tcp;

asio::awaitable<Result<std::vector<tcp::endpoint>>> resolveEndpoints(const HostPort& hp,
                                                                     Purpose purpose) {
    std::vector<tcp::endpoint> out;
    if (hp.host.empty()) {
        if (purpose == Purpose::Listen) {
            out.emplace_back(asio::ip::address_v6::any(), hp.port);
        } else {
            out.emplace_back(asio::ip::address_v4::loopback(), hp.port);
            out.emplace_back(asio::ip::address_v6::loopback(), hp.port);
        }
        co_return out;
    }
    std::error_code ec;
    // A failed parse only means the host is a name; it is not an error.
    asio::ip::address literal = asio::ip::make_address(hp.host, ec);
    if (!ec) {
        out.emplace_back(literal, hp.port);
        co_return out;
    }

    tcp::resolver resolver(co_await asio::this_coro::executor);
    // numeric_service keeps the port as digits, so no service name is looked up.
    auto [rec, results] = co_await resolver.async_resolve(
        hp.host, std::to_string(hp.port), tcp::resolver::numeric_service,
        asio::experimental::as_tuple(asio::use_awaitable));
    if (rec) co_return std::unexpected(Error{"lookup " + hp.host + ": " + reasonText(rec), 0});
    for (const auto& entry : results) out.push_back(entry.endpoint());
    if (out.empty()) {
        co_return std::unexpected(Error{"lookup " + hp.host + ": no such host", 0});
    }
    if (purpose == Purpose::Listen) {
        // A listener takes one address; prefer IPv4, as "localhost" users expect 127.0.0.1.
        std::stable_partition(out.begin(), out.end(),
                              [](const tcp::endpoint& e) { return e.address().is_v4(); });
        out.resize(1);
    }
    co_return out;
}

}  // namespace fg
