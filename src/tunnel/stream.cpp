/*
 * Gives Stream::start its default: nothing to do, an empty error code.
 */
#include "tunnel/stream.h"

namespace fg {

asio::awaitable<std::error_code> Stream::start() { co_return std::error_code{}; }

}  // namespace fg
