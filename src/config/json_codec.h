// JSON reading and writing of the configuration records.
//
// Reading: invalid UTF-8 becomes U+FFFD, then the text must be one JSON value (object or null,
// nothing but white space after it). Object keys match a field's key exactly, else ignoring
// letter case; unknown keys are ignored (and listed, when asked for); null empties a list
// (marking it unset), makes an optional record ("metrics") absent, and leaves other fields as they
// were; a value of the wrong kind is an error naming the value, the field path and the expected
// kind (the rest is still decoded, the read fails).
//
// Writing: keys in declared field order, every key present but the optional additions that hold
// their empty value (json_fields.h; an absent optional record is empty), unset lists as null,
// empty set lists as "[]"; "<", ">", "&", U+2028 and U+2029 escaped; invalid UTF-8 as U+FFFD.
//   indent ""      -> compact
//   indent " "     -> the hand-off file (one space a level)
//   indent "    "  -> text() and the configuration display
#pragma once

#include <string>
#include <string_view>

#include "config/model.h"

namespace fg {

// Full: every field (the user's file, the hand-off file). Display: without the hidden fields.
enum class View { Full, Display };

// Decodes JSON into OUT. When UNKNOWN is given, every key that names no field of the view is
// appended to it once, in document order (a key repeated in one object counts once).
Status decodeConfig(std::string_view json, Config& out, View view = View::Full,
                    UnknownKeys* unknown = nullptr);

std::string encodeConfig(const Config& cfg, const std::string& indent, View view = View::Full);

}  // namespace fg
