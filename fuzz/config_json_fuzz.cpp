// JSON reading into the configuration records: any text reads without crashing, and whatever was
// read survives the hand-off form unchanged (written, read back, written again: the same text),
// for the full records and for the display records.
#include <cstdlib>
#include <string_view>

#include "config/json_codec.h"

namespace {

template <typename Record>
void roundTrip(std::string_view text) {
    Record first;
    (void)fg::decodeConfig(text, first);
    std::string written = fg::encodeConfig(first, " ");
    Record second;
    if (fg::decodeConfig(written, second)) std::abort();  // our own output must read back
    if (fg::encodeConfig(second, " ") != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<fg::Config>(text);
    roundTrip<fg::_Config>(text);
    return 0;
}
