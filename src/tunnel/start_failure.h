// Why a tunnel could not start: an error the listener reports as a failure to listen (the other
// tunnels go on), or a fatal outcome that the service reports and that ends the process.
#pragma once

#include <variant>

#include "common/error.h"
#include "common/reporter.h"

namespace fg {

using StartFailure = std::variant<Error, Fatal>;

template <class T>
using StartResult = std::expected<T, StartFailure>;

}  // namespace fg
