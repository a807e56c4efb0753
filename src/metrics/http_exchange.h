// What the metrics endpoint answers, as whole HTTP/1.1 responses (status line, headers, body),
// every one with "Connection: close" and a Content-Length.
//   - A request head whose request line is not "METHOD TARGET HTTP/1.0|1.1": 400.
//   - A target whose path (before any "?") is not "/metrics": 404, whatever the method.
//   - "/metrics" with a method other than GET: 405 with "Allow: GET".
//   - GET /metrics: 200, "Content-Type: text/plain; version=0.0.4; charset=utf-8", the scrape.
// The endpoint itself answers 408 (head not complete in time) and 431 (head too large).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace fg::metrics {

// Produces the exposition text; called once per GET /metrics.
using ScrapeText = std::function<std::string()>;

inline constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// The response to a complete request head (the bytes up to and including the blank line).
std::string answerRequest(std::string_view head, const ScrapeText& scrape);

// A response with a short plain-text body naming the status (400, 404, 405, 408, 431, ...).
std::string errorResponse(int status);

}  // namespace fg::metrics
