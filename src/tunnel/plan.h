// What every client of one tunnel needs, built once before the tunnel listens and then shared
// read-only by its connections (on any worker): names, addresses, the dial time limit, the PROXY
// header settings of both sides, the parsed words of its TLS sides, the reporter its warnings go
// through, the tunnel's ends, and its share of the metrics (off unless configured).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/reporter.h"
#include "config/model.h"
#include "config/policy_words.h"
#include "metrics/registry.h"
#include "tunnel/ends.h"

namespace fg {

struct TunnelPlan {
    std::string name;            // Tunnel::Name(), the argument of every message of the tunnel
    std::string listenAddress;   // joinAddress of the listening side
    std::string backendAddress;  // joinAddress of the connecting side
    int32_t timeout = 0;         // dial limit in seconds: 0 none of our own, negative already past
    bool takesProxyHeader = false;  // every client starts with a PROXY header
    int proxyVersion = 0;           // PROXY header version sent to the backend, 0 none
    TunnelPolicy policy;
    Reporter reporter;
    TunnelEnds ends;
    metrics::TunnelMeters meters;
};

std::shared_ptr<const TunnelPlan> makePlan(const Tunnel& tunnel, const TunnelPolicy& policy,
                                           const Reporter& reporter, TunnelEnds ends,
                                           metrics::TunnelMeters meters = {});

}  // namespace fg
