/*
 * Checks that checkValues accepts a connect-side proxy-protocol of 0, 1 or 2. It reports the first
 * tunnel whose value falls outside that range, giving its zero-based index, its listen and connect
 * endpoints and the value. It returns nothing for an empty or fully valid configuration.
 */
#include "config/value_check.h"

#include <gtest/gtest.h>

#include <climits>

namespace fg {
namespace {

// Each tunnel built here has the same endpoints, so only the version and any later port change
// tell them apart in a message.
Tunnel sending(int32_t version) {
    Tunnel t;
    t.Listen.Addr = "127.0.0.1";
    t.Listen.Port = 8443;
    t.Connect.Addr = "10.0.0.5";
    t.Connect.Port = 80;
    t.Connect.ProxyProtocol = version;
    return t;
}

TEST(ValueCheck, ProxyProtocolVersionOfTheConnectingSide) {
    struct Case {
        int32_t version;
        bool fatal;
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{3, true},
                          Case{-1, true}, Case{INT32_MAX, true}, Case{INT32_MIN, true}}) {
        SCOPED_TRACE(c.version);
        Config cfg;
        cfg.Tunnels.push_back(sending(1));
        cfg.Tunnels.push_back(sending(c.version));
        cfg.Tunnels.push_back(sending(9));  // only the first tunnel at fault is named
        // Port 9443 makes the third tunnel's message differ from the second's, which keeps 8443.
        cfg.Tunnels[2].Listen.Port = 9443;
        FatalStatus fatal = checkValues(cfg);
        ASSERT_TRUE(fatal);
        // A valid middle value moves the fault to the third tunnel, reported as index 2 with 9.
        if (!c.fatal) {
            EXPECT_EQ(fatalText(*fatal, true),
                      "ABORTED: Invalid \"proxy-protocol\" of \"connect\": 2:<127.0.0.1:9443 -> "
                      "10.0.0.5:80> - 9; allowed values are 0, 1 and 2.\n");
            continue;
        }
        EXPECT_EQ(fatal->exitCode, 2);
        EXPECT_EQ(fatalText(*fatal, true),
                  "ABORTED: Invalid \"proxy-protocol\" of \"connect\": 1:<127.0.0.1:8443 -> "
                  "10.0.0.5:80> - " + std::to_string(c.version) +
                      "; allowed values are 0, 1 and 2.\n");
    }
}

TEST(ValueCheck, NothingToSayAboutValidOrEmptyConfigurations) {
    Config cfg;
    EXPECT_FALSE(checkValues(cfg));
    for (int32_t v : {0, 1, 2}) cfg.Tunnels.push_back(sending(v));
    EXPECT_FALSE(checkValues(cfg));
}

}  // namespace
}  // namespace fg
