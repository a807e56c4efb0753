// The answers of the metrics endpoint to complete request heads.
#include "metrics/http_exchange.h"

#include <gtest/gtest.h>

namespace fg::metrics {
namespace {

// Text up to the first CRLF, or the whole response when it has none.
std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

// Per the cases: the path must be exactly /metrics, case-sensitive, but a query string is ignored;
// the method is checked after the path, so POST /other gets 404 and lowercase get gets 405;
// HTTP/1.0 is served with a 1.1 reply; another version, a missing or extra token, a doubled space,
// or a head without its blank line gets 400.
TEST(AnswerRequest, ChoosesTheStatusByRequestLine) {
    struct Case {
        const char* head;
        const char* status;
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /metrics/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET /METRICS HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"get /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET /metrics HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /metrics\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET  /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /metrics HTTP/1.1 extra\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /metrics HTTP/1.1", "HTTP/1.1 400 Bad Request"},
    };
    int scrapes = 0;
    // Counting renders proves the scrape text is built only for answers that carry it.
    ScrapeText scrape = [&] {
        ++scrapes;
        return std::string("x 1\n");
    };
    int wantScrapes = 0;
    for (const Case& c : cases) {
        std::string r = answerRequest(c.head, scrape);
        EXPECT_EQ(statusLine(r), c.status) << c.head;
        if (std::string_view(c.status).ends_with("200 OK")) ++wantScrapes;
    }
    EXPECT_EQ(scrapes, wantScrapes);  // only a GET of /metrics renders the text
}

TEST(AnswerRequest, ScrapeResponseIsWholeAndCloses) {
    std::string r = answerRequest("GET /metrics HTTP/1.1\r\n\r\n", [] { return "a 1\nb 2\n"; });
    // Content-Length 8 is the byte length of "a 1\nb 2\n".
    EXPECT_EQ(r,
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
              "Content-Length: 8\r\n"
              "Connection: close\r\n\r\n"
              "a 1\nb 2\n");
}

TEST(ErrorResponse, NamesTheStatusAndAllowsGetOn405) {
    std::string r = errorResponse(405);
    EXPECT_NE(r.find("\r\nAllow: GET\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(r.ends_with("\r\n\r\n405 Method Not Allowed\n"));
    // Only 405 carries an Allow header.
    EXPECT_EQ(errorResponse(431).find("Allow:"), std::string::npos);
    EXPECT_EQ(statusLine(errorResponse(408)), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(statusLine(errorResponse(431)), "HTTP/1.1 431 Request Header Fields Too Large");
}

}  // namespace
}  // namespace fg::metrics
