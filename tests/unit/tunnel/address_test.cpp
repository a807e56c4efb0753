/*
 * Checks address strings both ways: joinAddress writes host and port, bracketing any host that
 * holds a colon, and splitHostPort reads such strings back, rejecting ports outside 0 to 65535 and
 * badly placed brackets or colons with a message that begins with the address. It also checks the
 * accept retry delay: AcceptBackoff doubles from 5 ms, stops at 1 s and starts over after reset().
 */
#include "tunnel/address.h"

#include <gtest/gtest.h>

#include "tunnel/backoff.h"

namespace fg {
namespace {

// joinAddress checks nothing: empty and space-padded hosts, negative and extreme ports and an
// already bracketed host pass through, the last gaining a second pair of brackets; a zone suffix
// after % is kept inside the brackets.
TEST(JoinAddress, BracketsOnlyHostsWithAColon) {
    struct Case {
        const char* host;
        int32_t port;
        const char* want;
    };
    const Case cases[] = {
        {"::1", 8443, "[::1]:8443"},
        {"10.0.0.5", 443, "10.0.0.5:443"},
        {"", 8080, ":8080"},
        {"[::1]", 8443, "[[::1]]:8443"},
        {"example.org", -1, "example.org:-1"},
        {" host ", 0, " host :0"},
        {"fe80::1%eth0", 2147483647, "[fe80::1%eth0]:2147483647"},
        {"h", -2147483647 - 1, "h:-2147483648"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(joinAddress(c.host, c.port), c.want) << c.host << " " << c.port;
    }
}

// Brackets are removed from the host, and an empty host or port 0 is accepted.
TEST(SplitHostPort, TakesBackWhatJoinAddressWrites) {
    struct Case {
        const char* address;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"[::1]:8443", "::1", 8443},
        {"10.0.0.5:443", "10.0.0.5", 443},
        {":8080", "", 8080},
        {"localhost:0", "localhost", 0},
        {"h:65535", "h", 65535},
        {"[fe80::1%eth0]:1", "fe80::1%eth0", 1},
    };
    for (const Case& c : cases) {
        auto got = splitHostPort(c.address);
        ASSERT_TRUE(got) << c.address << ": " << got.error().text;
        EXPECT_EQ(got->host, c.host) << c.address;
        EXPECT_EQ(got->port, c.port) << c.address;
    }
}

// Ports must be decimal digits within 0 to 65535, so 65536 is rejected rather than wrapped to 0;
// an IPv6 host without brackets fails on its extra colons.
TEST(SplitHostPort, RejectsPortsAndHostsTheNetworkCannotTake) {
    struct Case {
        const char* address;
        const char* error;
    };
    const Case cases[] = {
        {"h:65536", "address h:65536: invalid port"},  // never wrapped to port 0
        {"h:70000", "address h:70000: invalid port"},
        {"h:-1", "address h:-1: invalid port"},
        {"h:2147483647", "address h:2147483647: invalid port"},
        {"h:", "address h:: invalid port"},
        {"h:8a", "address h:8a: invalid port"},
        {"h", "address h: missing port in address"},
        {"[[::1]]:8443", "address [[::1]]:8443: unexpected '[' in address"},
        {"[::1:8443", "address [::1:8443: missing ']' in address"},
        {"::1:8443", "address ::1:8443: too many colons in address"},
        {"a]:1", "address a]:1: unexpected '[' in address"},
    };
    for (const Case& c : cases) {
        auto got = splitHostPort(c.address);
        ASSERT_FALSE(got) << c.address;
        EXPECT_EQ(got.error().text, c.error);
    }
}

TEST(AcceptBackoff, DoublesFromFiveMillisecondsToOneSecondAndResets) {
    AcceptBackoff b;
    // Doubling runs 5, 10, up to 640, then 1280 is capped at 1000 and the cap holds.
    const long want[] = {5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000};
    for (long ms : want) EXPECT_EQ(b.next().count(), ms);
    b.reset();
    EXPECT_EQ(b.next().count(), 5);
}

}  // namespace
}  // namespace fg
