// Build number: each source unit records a revision marker ("$Rev: N $") while the program starts;
// the banner shows the largest.
#pragma once

#include <string>

namespace fg {

extern int buildNumber;

// Raises buildNumber to the marker's revision when that is larger; a marker without ":" or with
// a revision that is not a number changes nothing (it counts as 0).
void getBuild(const std::string& marker);

// The text as a signed decimal integer (optional "+" or "-", then digits only), or DEF when it is
// not such a number or does not fit.
int atoiDef(const std::string& text, int def);

// Records a unit's marker from a static initialiser: `static RevisionMarker rev("$Rev: 1 $");`
struct RevisionMarker {
    explicit RevisionMarker(const char* marker) { getBuild(marker); }
};

}  // namespace fg
