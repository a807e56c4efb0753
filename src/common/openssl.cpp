/*
 * Drains the OpenSSL error queue into one message, giving each distinct reason once, in queue
 * order.
 */
#include "common/openssl.h"

#include <openssl/err.h>

#include <algorithm>
#include <vector>

namespace fg {

std::string takeOpenSSLErrors(const std::string& fallback) {
    std::vector<std::string> reasons;
    while (unsigned long code = ERR_get_error()) {
        const char* reason = ERR_reason_error_string(code);
        // A code with no reason string is shown by its reason number.
        std::string item = reason ? reason : "error code " + std::to_string(ERR_GET_REASON(code));
        // Several layers often push the same reason; say it once.
        if (std::find(reasons.begin(), reasons.end(), item) == reasons.end()) reasons.push_back(item);
    }
    // FALLBACK is used only when the queue held nothing.
    if (reasons.empty()) return fallback;
    std::string text = reasons.front();
    for (size_t i = 1; i < reasons.size(); ++i) text += "; " + reasons[i];
    return text;
}

}  // namespace fg
