/*
 * Builds a tunnel's display name from both endpoints, e.g. "<:443 -> db:5432>", and the record's
 * four-space-indented JSON.
 */
#include "config/model.h"

#include "common/format.h"
#include "common/revision.h"
#include "config/json_codec.h"

namespace fg {

static RevisionMarker revision("$Rev: 5502 $");

std::string Tunnel::name() const {
    return formatText("<%s:%d -> %s:%d>", {Listen.Addr, Listen.Port, Connect.Addr, Connect.Port});
}

std::string Config::text() const { return encodeConfig(*this, "    "); }

}  // namespace fg
