// The endpoint's scrape of a registry: the tunnels' totals, this process's figures and the build,
// rendered afresh on every call. The registry must outlive the function returned.
#pragma once

#include "metrics/exposition.h"
#include "metrics/http_exchange.h"
#include "metrics/registry.h"

namespace fg::metrics {

ScrapeText scrapeOf(const Registry& registry, BuildInfo build);

}  // namespace fg::metrics
