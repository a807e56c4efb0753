#include "tunnel/plan.h"

#include "tunnel/address.h"

namespace fg {

std::shared_ptr<const TunnelPlan> makePlan(const Tunnel& tunnel, TunnelEnds ends) {
    auto plan = std::make_shared<TunnelPlan>();
    plan->name = tunnel.Name();
    plan->listenAddress = joinAddress(tunnel.Listen.Addr, tunnel.Listen.Port);
    plan->backendAddress = joinAddress(tunnel.Connect.Addr, tunnel.Connect.Port);
    plan->timeout = tunnel.Connect.Timeout;
    plan->ends = std::move(ends);
    return plan;
}

}  // namespace fg
