// Readiness: what reaches a notification socket of our own, and when.
#include "app/readiness.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/temp_tree.h"
#include "common/unique_fd.h"

namespace fg {
namespace {

// A datagram socket bound in a private directory, named by NOTIFY_SOCKET while it lives.
class NotifySocket {
public:
    // Binds at "notify" inside its own temporary tree, then sets NOTIFY_SOCKET to that path.
    // Members are destroyed in reverse order, so the variable is restored first and the directory
    // removed last.
    NotifySocket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = tree_.path("notify");
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("bind failed");
        }
        env_.emplace("NOTIFY_SOCKET", path);
    }

    // Every datagram waiting now (none arrive later: sd_notify sends before it returns).
    std::vector<std::string> received() {
        // poll with a zero timeout never blocks, so the loop ends as soon as the queue is empty;
        // up to 512 bytes of each datagram are kept.
        std::vector<std::string> messages;
        pollfd p{fd_.get(), POLLIN, 0};
        while (::poll(&p, 1, 0) == 1) {
            char buf[512];
            ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n < 0) break;
            messages.emplace_back(buf, static_cast<size_t>(n));
        }
        return messages;
    }

private:
    testing::TempTree tree_;
    UniqueFd fd_;
    std::optional<testing::EnvGuard> env_;
};

using Messages = std::vector<std::string>;

// For each pattern no message may arrive before the last tunnel settles. Then exactly one READY
// arrives with the listening count, {false, true} giving "1 of 2 tunnels listening", and a further
// settle sends nothing.
TEST(Readiness, ReadyOnlyWhenTheLastTunnelSettlesWithTheListeningCount) {
    struct Case {
        std::vector<bool> listening;  // what each tunnel reports, in order
        std::string status;
    };
    for (const Case& c : std::vector<Case>{
             {{true}, "1 of 1 tunnel listening"},
             {{true, true, true}, "3 of 3 tunnels listening"},
             {{false, true}, "1 of 2 tunnels listening"},
             {{true, false, false}, "1 of 3 tunnels listening"},
         }) {
        NotifySocket notify;
        Readiness readiness(c.listening.size());
        for (size_t i = 0; i + 1 < c.listening.size(); ++i) {
            readiness.tunnelSettled(c.listening[i]);
            EXPECT_EQ(notify.received(), Messages{}) << c.status << ", after tunnel " << i;
        }
        readiness.tunnelSettled(c.listening.back());
        EXPECT_EQ(notify.received(), Messages{"READY=1\nSTATUS=" + c.status});
        readiness.tunnelSettled(true);  // never twice
        EXPECT_EQ(notify.received(), Messages{}) << c.status;
    }
}

// With zero tunnels the constructor itself sends READY, with the plural "tunnels" for 0;
// stopping() is static and sends STOPPING=1.
TEST(Readiness, NoTunnelsIsReadyAtOnceAndStoppingIsSaid) {
    NotifySocket notify;
    Readiness readiness(0);
    EXPECT_EQ(notify.received(), Messages{"READY=1\nSTATUS=0 of 0 tunnels listening"});
    readiness.tunnelSettled(true);
    EXPECT_EQ(notify.received(), Messages{});
    Readiness::stopping();
    EXPECT_EQ(notify.received(), Messages{"STOPPING=1"});
}

}  // namespace
}  // namespace fg
