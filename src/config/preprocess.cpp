// Placeholder until the preprocessor lands.
#include "config/preprocess.h"

namespace fg {

Result<std::string> PreprocessJson(std::string_view text, const std::string&) { return std::string(text); }
Status checkJsonError(std::string_view, std::string_view, const std::string&, int) { return std::nullopt; }

}  // namespace fg
