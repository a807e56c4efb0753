// Colouring and wrapping of the configuration display. Input: "WIDTH\0COLUMN\0TEXT". Neither
// rendering crashes on any text; the plain rendering holds no escape byte the text did not, and
// wrapping with width 0 gives the text back unchanged.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "display/json_color.h"
#include "display/wrap.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parts = fg::fuzz::splitInput(data, size, 3);
    int width = fg::fuzz::smallNumber(parts[0]);
    int column = fg::fuzz::smallNumber(parts[1]);
    std::string_view text = parts[2];

    (void)fg::colorJson(text, "", width);
    std::string plain = fg::plainJson(text, width);
    if (text.find('\x1b') == std::string_view::npos &&
        plain.find('\x1b') != std::string::npos) {
        std::abort();
    }
    (void)fg::decodeEscapeText(text);
    (void)fg::multiLines(text, column, width, ",");
    if (fg::multiLines(text, column, 0, ",") != text) std::abort();
    return 0;
}
