#include "stream_io.h"

namespace fg {

asio::awaitable<std::string> readToEnd(Stream& s) {
    std::string got;
    char buf[4096];
    for (;;) {
        Io io = s.readSome(buf);
        got.append(buf, io.bytes);
        if (io.eof) co_return got;
        if (io.error) co_return got + "<error>";
        if (io.bytes == 0 && co_await s.wait(io.want)) co_return got + "<error>";
    }
}

asio::awaitable<std::string> readExactly(Stream& s, size_t n) {
    std::string got(n, '\0');
    size_t done = 0;
    while (done < n) {
        Io io = s.readSome({got.data() + done, n - done});
        done += io.bytes;
        if (io.eof || io.error) break;
        if (io.bytes == 0 && co_await s.wait(io.want)) break;
    }
    got.resize(done);
    co_return got;
}

asio::awaitable<bool> writeAll(Stream& s, std::string data) {
    size_t done = 0;
    while (done < data.size()) {
        Io io = s.writeSome({data.data() + done, data.size() - done});
        if (io.error) co_return false;
        done += io.bytes;
        if (io.bytes == 0 && co_await s.wait(io.want)) co_return false;
    }
    co_return true;
}

void runAll(asio::io_context& ctx) {
    ctx.restart();
    ctx.run_for(kTestBound);
}

void runUntil(asio::io_context& ctx, const std::function<bool()>& done) {
    ctx.restart();
    auto deadline = std::chrono::steady_clock::now() + kTestBound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        ctx.run_one_until(deadline);
    }
}

}  // namespace fg
