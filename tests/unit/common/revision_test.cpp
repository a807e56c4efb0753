/*
 * Tests atoiDef, which reads a whole string as a signed decimal int or gives the default, and
 * getBuild, which takes the number from a revision marker into the global buildNumber and keeps
 * the largest seen.
 */
#include "common/revision.h"

#include <gtest/gtest.h>

namespace fg {
namespace {

TEST(Revision, AtoiDefAcceptsOnlySignedDecimals) {
    const struct {
        const char* text;
        int want;
    } cases[] = {
        {"6137", 6137}, {"+12", 12},      {"-7", -7},          {"", -1},
        {"+", -1},      {"12a", -1},      {" 12", -1},         {"0x10", -1},
        {"2147483647", 2147483647},       {"-2147483648", -2147483647 - 1},
        {"2147483648", -1},               {"99999999999999999999", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(atoiDef(c.text, -1), c.want) << c.text;
}

TEST(Revision, GetBuildKeepsTheLargestRevision) {
    const struct {
        std::vector<std::string> markers;
        int want;
    } cases[] = {
        {{"$Rev: 10 $", "$Rev: 9 $"}, 10},
        {{"$Rev: 9 $", "$Rev: 10 $"}, 10},
        {{"$Rev: abc $"}, 0},
        {{"no colon 55"}, 0},
        {{"$Rev: -5 $"}, 0},
        {{"$Rev:"}, 0},
        {{"$Rev:  42  $"}, 42},
    };
    // buildNumber is global, so it is saved, set to 0 before each case, and restored afterwards.
    int saved = buildNumber;
    for (const auto& c : cases) {
        buildNumber = 0;
        // Markers without a number, or with a negative one, leave the 0 in place. Spaces around
        // the digits are accepted, and an earlier larger value outlasts a later smaller one.
        for (const auto& m : c.markers) getBuild(m);
        EXPECT_EQ(buildNumber, c.want) << c.markers.front();
    }
    buildNumber = saved;
}

}  // namespace
}  // namespace fg
