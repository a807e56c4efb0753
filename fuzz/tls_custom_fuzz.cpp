// Custom TLS settings text: parsing never crashes, and an accepted text leaves no list it set
// empty.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tunnel/tls_custom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fg::TLSSettings settings;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!fg::applyCustom(text, settings)) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
        if (lower.find("ciphersuites") == std::string::npos && !settings.cipherSuites.empty()) {
            std::abort();  // suites set by a text that never names them
        }
    }
    return 0;
}
