// Placeholder until the relay engine lands.
#include "app/service.h"

#include "app/options.h"
#include "common/status.h"

namespace fg {

void runDaemon() {
    OutputError(true, 4, optMono, "The service loop is not available in this build.");
    __builtin_unreachable();
}

}  // namespace fg
