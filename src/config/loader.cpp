// Placeholder until certificate loading lands.
#include "config/loader.h"

#include "app/options.h"
#include "common/status.h"

namespace fg {

void loadFiles() {}

}  // namespace fg
