/*
 * Assembles a tunnel's immutable plan from its configuration, policy, reporter, ends and meters,
 * joining each side's host and port into one address.
 */
#include "tunnel/plan.h"

#include "tunnel/address.h"

namespace fg {

std::shared_ptr<const TunnelPlan> makePlan(const Tunnel& tunnel, const TunnelPolicy& policy,
                                           const Reporter& reporter, TunnelEnds ends,
                                           metrics::TunnelMeters meters) {
    // The initializers follow TunnelPlan's member order; the ends are moved in, and the plan is
    // shared as const.
    return std::make_shared<const TunnelPlan>(TunnelPlan{
        tunnel.name(),
        joinAddress(tunnel.Listen.Addr, tunnel.Listen.Port),
        joinAddress(tunnel.Connect.Addr, tunnel.Connect.Port),
        tunnel.Connect.Timeout,
        tunnel.Listen.ProxyProtocol,
        tunnel.Connect.ProxyProtocol,
        policy,
        reporter,
        std::move(ends),
        meters,
    });
}

}  // namespace fg
