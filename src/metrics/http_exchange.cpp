/*
 * Builds the metrics endpoint's HTTP responses. answerRequest parses only the request line of a
 * complete head, then checks for 400, 404 and 405 in that order before calling the scrape once.
 * errorResponse and the 200 answer share one response builder, which sets Content-Length from the
 * body and always adds "Connection: close".
 */
#include "metrics/http_exchange.h"

#include <optional>

namespace fg::metrics {

namespace {

std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 431: return "Request Header Fields Too Large";
        // Any status not listed gets the reason "Error".
        default: return "Error";
    }
}

std::string response(int status, std::string_view type, std::string_view body,
                     std::string_view extraHeaders = {}) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status));
    out.append("\r\nContent-Type: ").append(type);
    out.append("\r\nContent-Length: ").append(std::to_string(body.size()));
    // extraHeaders must end each header with CRLF. When it is empty, the CRLF just appended is
    // what ends Content-Length.
    out.append("\r\n").append(extraHeaders);
    out.append("Connection: close\r\n\r\n").append(body);
    return out;
}

struct RequestLine {
    std::string_view method, path;
};

std::optional<RequestLine> parseRequestLine(std::string_view head) {
    std::size_t eol = head.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view line = head.substr(0, eol);
    std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return std::nullopt;
    std::size_t sp2 = line.find(' ', sp1 + 1);
    // Exactly two spaces are accepted. "GET /metrics HTTP/1.1" passes, while "GET  /metrics
    // HTTP/1.1" leaves an empty target and fails below.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (method.empty() || target.empty() || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return std::nullopt;
    }
    // The query is dropped, so "/metrics?x=1" gives "/metrics". When there is no "?", find returns
    // npos and the whole target is kept.
    return RequestLine{method, target.substr(0, target.find('?'))};
}

}  // namespace

std::string errorResponse(int status) {
    std::string body = std::to_string(status) + " " + std::string(reason(status)) + "\n";
    return response(status, "text/plain; charset=utf-8", body,
                    status == 405 ? "Allow: GET\r\n" : "");
}

std::string answerRequest(std::string_view head, const ScrapeText& scrape) {
    std::optional<RequestLine> request = parseRequestLine(head);
    if (!request) return errorResponse(400);
    // The path is checked before the method, so POST /other gets 404, not 405.
    if (request->path != "/metrics") return errorResponse(404);
    if (request->method != "GET") return errorResponse(405);
    return response(200, kExpositionType, scrape());
}

}  // namespace fg::metrics
