// Checks of configuration values that the kind rules let through but the service cannot act on,
// made on the record as read, before any file is loaded and before the hand-off. The first
// tunnel with such a value gives the fatal outcome (exit 2), naming the field and what it allows:
//   "connect" "proxy-protocol"   0 (no header), 1 or 2 (the PROXY header version sent)
#pragma once

#include "common/reporter.h"
#include "config/model.h"

namespace fg {

FatalStatus checkValues(const Config& cfg);

}  // namespace fg
