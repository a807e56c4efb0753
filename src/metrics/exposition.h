// The scrape's text, in the Prometheus text exposition format 0.0.4: every metric family with
// "# HELP" and "# TYPE" lines, per-tunnel samples labelled tunnel="<name>" in the registry's
// order, histograms as cumulative _bucket samples (le bounds ending with "+Inf") then _sum and
// _count, and the process_* families of the figures that could be read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "metrics/process_figures.h"
#include "metrics/registry.h"

namespace fg::metrics {

struct BuildInfo {
    std::string version;  // the program's version ("1.1")
    int build = 0;        // the build number of the banner
};

struct Scrape {
    std::vector<TunnelTotals> tunnels;
    ProcessFigures process;
    BuildInfo build;
};

std::string renderExposition(const Scrape& scrape);

// A label value as the format requires: backslash, double quote and line feed escaped as \\,
// \" and \n; every other byte as it is.
std::string escapeLabelValue(std::string_view value);

}  // namespace fg::metrics
