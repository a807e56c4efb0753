/*
 * Returns a callable that renders fresh registry totals, process figures and build on each call.
 */
#include "metrics/scrape.h"

namespace fg::metrics {

ScrapeText scrapeOf(const Registry& registry, BuildInfo build) {
    return [&registry, build = std::move(build)] {
        return renderExposition(Scrape{registry.totals(), readProcessFigures(), build});
    };
}

}  // namespace fg::metrics
