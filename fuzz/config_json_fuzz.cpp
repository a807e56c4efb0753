// JSON reading into the configuration records: any text reads without crashing, and whatever was
// read survives the hand-off form unchanged (written, read back, written again: the same text),
// in the full view and in the display view.
#include <cstdlib>
#include <string_view>

#include "config/json_codec.h"

namespace {

void roundTrip(std::string_view text, fg::View view) {
    fg::Config first;
    (void)fg::decodeConfig(text, first, view);
    std::string written = fg::encodeConfig(first, " ", view);
    fg::Config second;
    if (fg::decodeConfig(written, second, view)) std::abort();  // our own output must read back
    if (fg::encodeConfig(second, " ", view) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip(text, fg::View::Full);
    roundTrip(text, fg::View::Display);
    return 0;
}
