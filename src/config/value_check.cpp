/*
 * Checks each tunnel's connect proxy-protocol in list order and stops at the first value outside 0
 * to 2; the message gives that tunnel's index, name and value.
 */
#include "config/value_check.h"

namespace fg {

FatalStatus checkValues(const Config& cfg) {
    for (size_t i = 0; i < cfg.Tunnels.size(); ++i) {
        const Tunnel& tunnel = cfg.Tunnels[i];
        const int32_t version = tunnel.Connect.ProxyProtocol;
        if (version < 0 || version > 2) {
            return fatalLine(2,
                             "Invalid \"proxy-protocol\" of \"connect\": %d:%s - %d; allowed "
                             "values are 0, 1 and 2.",
                             static_cast<int>(i), tunnel.name(), version);
        }
    }
    return std::nullopt;
}

}  // namespace fg
