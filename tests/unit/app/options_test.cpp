/*
 * Checks parseOptions against a table of command lines. Each row gives the expected success and,
 * on failure, the exit status and the error line printed before the usage listing; on success it
 * gives the resulting option values. A second test compares the whole listing printed for -h,
 * where the options appear in alphabetical order with their help texts.
 */
#include "app/options.h"

#include <gtest/gtest.h>

namespace fg {
namespace {

// One table row: status and firstLine are checked only when ok is false, and want only when ok is
// true.
struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    int status;
    const char* firstLine;  // the parser's line before the listing ("" for none)
    OptionValues want;
};

// Builds the expected values: every listed member pointer is set to true, the rest keep their
// default, and config holds the given path, empty when none is given.
OptionValues with(std::initializer_list<bool OptionValues::*> flags, std::string config = "") {
    OptionValues v;
    for (auto f : flags) v.*f = true;
    v.config = std::move(config);
    return v;
}

TEST(Options, ParsesLikeTheCommandLineIsDocumented) {
    using V = OptionValues;
    // Rules the table fixes: parsing stops at the first non-option or lone dash, and a leading --
    // is consumed. A flag never takes the next argument, while -config always does. -h and --h
    // fail with status 0 and print only the listing, unlike -help, which parses and sets help.
    const std::vector<Case> cases = {
        {"no arguments", {}, true, 0, "", with({})},
        {"one dash", {"-mono"}, true, 0, "", with({&V::mono})},
        {"two dashes", {"--foreground", "--show-pid"}, true, 0, "",
         with({&V::foreground, &V::showPid})},
        {"last value wins", {"--mono=false", "--mono"}, true, 0, "", with({&V::mono})},
        {"explicit false", {"--mono", "--mono=0"}, true, 0, "", with({})},
        {"every accepted true", {"-mono=T", "-help=TRUE", "-version=True", "-daemon=t", "-showcfg=1",
                                 "-passphrase=true"},
         true, 0, "",
         with({&V::mono, &V::help, &V::version, &V::daemon, &V::showCfg, &V::passphrase})},
        {"config equals", {"--config=/a/b.json"}, true, 0, "", with({}, "/a/b.json")},
        {"config empty equals", {"--config="}, true, 0, "", with({})},
        {"config takes the next argument whatever it is", {"--config", "--help"}, true, 0, "",
         with({}, "--help")},
        {"config with an equals sign inside", {"-config=a=b"}, true, 0, "", with({}, "a=b")},
        {"stops at a non-option", {"start", "--help"}, true, 0, "", with({})},
        {"stops at a lone dash", {"--mono", "-", "--help"}, true, 0, "", with({&V::mono})},
        {"double dash is consumed", {"--", "--help"}, true, 0, "", with({})},
        {"flag never takes the next argument", {"--mono", "false"}, true, 0, "", with({&V::mono})},
        {"undefined", {"-x"}, false, 2, "flag provided but not defined: -x", {}},
        {"undefined keeps its value out of the name", {"--nope=1"}, false, 2,
         "flag provided but not defined: -nope", {}},
        {"names are case-sensitive", {"--Mono"}, false, 2, "flag provided but not defined: -Mono",
         {}},
        {"bad boolean", {"--mono=yes"}, false, 2,
         "invalid boolean value \"yes\" for -mono: parse error", {}},
        {"empty boolean", {"--daemon="}, false, 2,
         "invalid boolean value \"\" for -daemon: parse error", {}},
        {"boolean with quote", {"--mono=a\"b"}, false, 2,
         "invalid boolean value \"a\\\"b\" for -mono: parse error", {}},
        {"config without value", {"--mono", "--config"}, false, 2, "flag needs an argument: -config",
         {}},
        {"three dashes", {"---mono"}, false, 2, "bad flag syntax: ---mono", {}},
        {"name begins with equals", {"-=x"}, false, 2, "bad flag syntax: -=x", {}},
        {"h alone", {"-h"}, false, 0, "", {}},
        {"h with two dashes", {"--h"}, false, 0, "", {}},
        {"help is the program's own", {"--help"}, true, 0, "", with({&V::help})},
        {"error after good options", {"--mono", "-y"}, false, 2,
         "flag provided but not defined: -y", {}},
    };
    for (const auto& c : cases) {
        ParseOutcome r = parseOptions("prog", c.args);
        // An ASSERT here ends the whole test at the first row whose success differs, so later rows
        // are not run.
        ASSERT_EQ(r.ok, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.exitStatus, c.status) << c.name;
            // The expected prefix is the error line and a newline, when there is one, then the
            // usage header; for -x it is "flag provided but not defined: -x\nUsage of prog:\n".
            // Only that prefix is compared, not the listing after it.
            std::string want = std::string(c.firstLine);
            if (!want.empty()) want += "\n";
            want += "Usage of prog:\n";
            EXPECT_EQ(r.stderrText.substr(0, want.size()), want) << c.name;
            continue;
        }
        const OptionValues& v = r.values;
        // Each field is compared on its own, so a failure names the option that differs.
        EXPECT_EQ(v.foreground, c.want.foreground) << c.name;
        EXPECT_EQ(v.daemon, c.want.daemon) << c.name;
        EXPECT_EQ(v.showPid, c.want.showPid) << c.name;
        EXPECT_EQ(v.showCfg, c.want.showCfg) << c.name;
        EXPECT_EQ(v.passphrase, c.want.passphrase) << c.name;
        EXPECT_EQ(v.help, c.want.help) << c.name;
        EXPECT_EQ(v.version, c.want.version) << c.name;
        EXPECT_EQ(v.mono, c.want.mono) << c.name;
        EXPECT_EQ(v.config, c.want.config) << c.name;
    }
}

// The program path appears in the header as given. Each option prints as two spaces, a dash and
// its name, plus " string" for the one that takes a value, then a line of four spaces, a tab and
// its help text.
TEST(Options, ListingIsAlphabeticalWithHelpTexts) {
    ParseOutcome r = parseOptions("/usr/bin/ferrygate", {"-h"});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.stderrText,
              "Usage of /usr/bin/ferrygate:\n"
              "  -config string\n    \tSpecify a configuration file.\n"
              "  -daemon\n    \tCreate fork process with configured user and group (internal "
              "used).\n"
              "  -foreground\n    \tRunning in the foreground, don't create fork process.\n"
              "  -help\n    \tDisplay the usage.\n"
              "  -mono\n    \tDisable to colorize the output.\n"
              "  -passphrase\n    \tWhether to display pass phrase when displaying "
              "configuration.\n"
              "  -show-pid\n    \tShow process ID.\n"
              "  -showcfg\n    \tShow current configuration.\n"
              "  -version\n    \tDisplay version information.\n");
}

}  // namespace
}  // namespace fg
