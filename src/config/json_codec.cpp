// Placeholder until the JSON codec lands.
#include "config/json_codec.h"

namespace fg {

// Each decoder fails with this same Error and leaves the record as it was.
Status decodeConfig(std::string_view, Config&) { return Error{"JSON reading is not available in this build", 0}; }
Status decodeConfig(std::string_view, _Config&) { return Error{"JSON reading is not available in this build", 0}; }
// Gives an empty JSON object for any record and any indent.
std::string encodeConfig(const Config&, const std::string&) { return "{}"; }
std::string encodeConfig(const _Config&, const std::string&) { return "{}"; }

}  // namespace fg
