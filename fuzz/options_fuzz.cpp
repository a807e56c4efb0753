// The option parser on arbitrary command lines (arguments separated by NUL bytes): it never
// crashes, a refusal has a status of 0 or 2 and says something, and an accepted line is silent.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0') {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) args.push_back(std::move(current));
    fg::ParseOutcome outcome = fg::parseOptions("ferrygate", args);
    if (outcome.ok && !outcome.stderrText.empty()) std::abort();
    if (!outcome.ok && outcome.exitStatus != 0 && outcome.exitStatus != 2) std::abort();
    if (!outcome.ok && outcome.stderrText.empty()) std::abort();
    return 0;
}
