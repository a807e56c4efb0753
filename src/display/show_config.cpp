// Placeholder until the configuration display lands.
#include "display/show_config.h"

#include "app/options.h"
#include "common/status.h"

namespace fg {

void showConfig() { OutputError(false, -1, optMono, "The configuration display is not available in this build."); }

}  // namespace fg
