/*
 * Builds network error values as "<op> tcp <address>: [<stage>: ]<reason>", keeping the error
 * number only for system-category codes and 0 for all others.
 */
#include "tunnel/net_error.h"

#include "common/ascii_case.h"

namespace fg {

std::string reasonText(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return errnoText(ec.value());
    // Other categories use their message with the first letter lower-cased and trailing periods
    // dropped, so "Some text." becomes "some text".
    std::string s = ec.message();
    if (!s.empty()) s[0] = asciiLower(s[0]);
    while (!s.empty() && s.back() == '.') s.pop_back();  // the status line adds its own
    return s;
}

Error netError(std::string_view op, std::string_view address, std::string_view stage,
               std::string_view reason, int errnum) {
    std::string text(op);
    text += " tcp ";
    text += address;
    text += ": ";
    if (!stage.empty()) {
        text += stage;
        text += ": ";
    }
    text += reason;
    return Error{std::move(text), errnum};
}

Error netError(std::string_view op, std::string_view address, std::string_view stage,
               const std::error_code& ec) {
    int errnum = ec.category() == std::system_category() ? ec.value() : 0;
    return netError(op, address, stage, reasonText(ec), errnum);
}

}  // namespace fg
