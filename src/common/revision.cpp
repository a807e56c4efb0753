/*
 * Turns each unit's revision marker into one build number. A RevisionMarker constructor passes its
 * text to getBuild, which takes what follows the first colon, drops the closing character, trims
 * spaces and parses the rest with atoiDef. buildNumber keeps the largest value seen.
 */
#include "common/revision.h"

#include <charconv>
#include <climits>

namespace fg {

// This is constant-initialised, so it already holds 0 before any unit's marker initialiser runs.
// Keeping the maximum makes the result the same whatever order the units initialise in.
int buildNumber = 0;

static RevisionMarker revision("$Rev: 5502 $");

int atoiDef(const std::string& text, int def) {
    std::string_view s = text;
    if (s.empty()) return def;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return def;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return def;
        v = v * 10 + (c - '0');
        // Stopping once past INT_MAX + 1 keeps v from overflowing. INT_MAX + 1 itself must pass,
        // so that "-2147483648" can still reach INT_MIN.
        if (v > static_cast<long long>(INT_MAX) + 1) return def;
    }
    if (neg) v = -v;
    if (v > INT_MAX || v < INT_MIN) return def;
    return static_cast<int>(v);
}

void getBuild(const std::string& marker) {
    size_t colon = marker.find(':');
    if (colon == std::string::npos) return;
    std::string rest = marker.substr(colon + 1);
    if (rest.empty()) return;  // nothing to drop: such a marker changes nothing
    rest.pop_back();           // the closing "$"
    size_t b = rest.find_first_not_of(' ');
    size_t e = rest.find_last_not_of(' ');
    rest = (b == std::string::npos) ? std::string() : rest.substr(b, e - b + 1);
    int v = atoiDef(rest, 0);
    if (v > buildNumber) buildNumber = v;
}

}  // namespace fg
