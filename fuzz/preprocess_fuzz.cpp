// The configuration preprocessor with its line check. The text is read as the file
// "config.json" of a scratch folder that also holds an included file and a file that includes
// itself. Include lines naming anything outside that folder are skipped as inputs, so the
// fuzzer never reads devices or files of the machine.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "common/trim.h"
#include "config/preprocess.h"

namespace {

// The scratch folder, made on first use and removed when the fuzzer ends.
class Scratch {
public:
    Scratch()
        : dir_(std::filesystem::temp_directory_path() /
               ("fg-preprocess-fuzz-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "part.json") << "\"user\": \"nobody\", \\\n  \"x\": 1\n";
        std::ofstream(dir_ / "loop.json") << "%loop.json\n";
        std::ofstream(dir_ / "config.json") << "";
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string configPath() const { return (dir_ / "config.json").string(); }

private:
    std::filesystem::path dir_;
};

bool includesStayInside(std::string_view text) {
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = fg::trimSpace(text.substr(0, lf));
        if (line.starts_with('%') && line.find('/') != std::string_view::npos) return false;
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    static const std::string path = scratch.configPath();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!includesStayInside(text)) return -1;
    auto plain = fg::preprocessJson(text, path);
    if (plain && plain->find('\n') != std::string::npos) std::abort();  // one line of JSON
    return 0;
}
