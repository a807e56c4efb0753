#include "app/readiness.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace fg {

namespace {

// sd_notify does nothing (and returns 0) when NOTIFY_SOCKET is unset. NOTIFY_SOCKET stays in
// the environment: STOPPING=1 needs it later, and the service starts no child that could use it.
void notify(const std::string& message) { ::sd_notify(0, message.c_str()); }

// "READY=1" and the status systemctl shows, e.g. "2 of 3 tunnels listening".
std::string readyMessage(std::size_t listening, std::size_t tunnels) {
    return "READY=1\nSTATUS=" + std::to_string(listening) + " of " + std::to_string(tunnels) +
           (tunnels == 1 ? " tunnel" : " tunnels") + " listening";
}

}  // namespace

Readiness::Readiness(std::size_t tunnels) : tunnels_(tunnels) {
    if (tunnels_ == 0) notify(readyMessage(0, 0));
}

void Readiness::tunnelSettled(bool listening) {
    if (settled_ == tunnels_) return;  // every tunnel settles once; more calls change nothing
    ++settled_;
    if (listening) ++listening_;
    if (settled_ == tunnels_) notify(readyMessage(listening_, tunnels_));
}

void Readiness::stopping() { notify("STOPPING=1"); }

}  // namespace fg
