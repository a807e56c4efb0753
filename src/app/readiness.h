// Readiness for a service manager (systemd's Type=notify). When the process was started with
// NOTIFY_SOCKET in its environment, the service sends "READY=1" with a "STATUS=" line once every
// tunnel has tried to listen (at once when there is no tunnel), and "STOPPING=1" when a stop
// signal arrives. Without NOTIFY_SOCKET nothing is sent. Messages go through sd_notify; a failed
// send is ignored: the manager then times the start out on its own. A process whose tunnels all
// fail to listen ends with "No tunnels were activated." before it could be ready, so READY=1
// always means at least one tunnel accepts clients.
// Not thread-safe: the tunnels report on the service's main context, one at a time.
#pragma once

#include <cstddef>

namespace fg {

class Readiness {
public:
    explicit Readiness(std::size_t tunnels);

    // One call per tunnel, once it listens (true) or has given up listening (false).
    void tunnelSettled(bool listening);

    static void stopping();

private:
    std::size_t tunnels_;
    std::size_t settled_ = 0;
    std::size_t listening_ = 0;
};

}  // namespace fg
