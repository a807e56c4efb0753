/*
 * Tests formatStatusLine, which turns an abort flag, a result code, a mono flag, a printf-style
 * format with FmtArg values and an optional Error into one finished line with a trailing newline.
 * The expected texts fix the label (code 0 gives SUCCESS, -1 WARNING, and the abort flag ABORTED)
 * and the separate colouring of arguments in colour mode. They also fix the Error detail line. The
 * last tests tie Reporter::warnIf, fatalText, fatalError and fatalLine to the same formatter.
 */
#include "common/status.h"

#include "common/reporter.h"

#include <gtest/gtest.h>

namespace fg {
namespace {

// One expected line. format and args go to the formatter unchanged, and want holds its exact
// output bytes.
struct LineCase {
    const char* name;
    bool abort;
    int code;
    bool mono;
    const char* format;
    std::vector<FmtArg> args;
    const char* error;  // null: a line without an error detail, else the detail
    std::string want;
};

TEST(StatusLine, ExactBytesInBothModes) {
    // In the mono cases, argument text such as "a%d" is inserted as it is, never read as a format.
    // The Error detail is printed literally with a full stop added, on a second line indented nine
    // spaces to sit under the text after the nine-character label.
    const std::vector<LineCase> cases = {
        {"success mono", false, 0, true, "Start successfully.", {}, nullptr,
         "SUCCESS: Start successfully.\n"},
        {"success colour", false, 0, false, "Start successfully.", {}, nullptr,
         "\x1b[38;5;22;1mSUCCESS: \x1b[0;38;5;28mStart successfully.\x1b[0m\n"},
        {"warning mono", false, -1, true, "Failed to start tunnel: %s.", {"<:1 -> a:2>"}, nullptr,
         "WARNING: Failed to start tunnel: <:1 -> a:2>.\n"},
        {"abort colour with values", true, 2, false,
         "The server certificate file is required: %d:%s - %d.", {3, "N", 7}, nullptr,
         "\x1b[38;5;124;1mABORTED: \x1b[0;38;5;9mThe server certificate file is required: "
         "\x1b[38;5;36m3\x1b[38;5;9m:\x1b[38;5;32mN\x1b[38;5;9m - \x1b[38;5;36m7\x1b[38;5;9m."
         "\x1b[0m\n"},
        {"v recoloured", false, -1, false, "x %v y", {"val"}, nullptr,
         "\x1b[38;5;166;1mWARNING: \x1b[0;38;5;208mx \x1b[38;5;2mval\x1b[38;5;208m y\x1b[0m\n"},
        {"check mono keeps percent signs of the error", false, -1, true, "Failed %s.", {"a%d"},
         "bad %s %d", "WARNING: Failed a%d.\n         Error: bad %s %d.\n"},
        {"check colour", true, 3, false, "Failed to read configuration file: %s.", {"/x"}, "boom",
         "\x1b[38;5;124;1mABORTED: \x1b[0;38;5;9mFailed to read configuration file: "
         "\x1b[38;5;32m/x\x1b[38;5;9m.\x1b[0m\n         \x1b[38;5;1;1mError: "
         "\x1b[0m\x1b[38;5;196mboom\x1b[38;5;196m.\x1b[0m\n"},
    };
    for (const auto& c : cases) {
        // An Error is built for every case, but a pointer to it is passed only when the case has a
        // detail.
        Error e{c.error ? c.error : "", 0};
        std::string got =
            formatStatusLine(c.abort, c.code, c.mono, c.format, c.args, c.error ? &e : nullptr);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(StatusLine, MonoLinesHoldNoEscapeByte) {
    Error e{"detail", 0};
    // Codes 0, -1 and 4 (the last aborted) cover all three labels, with an argument and an Error
    // line each.
    for (int code : {0, -1, 4}) {
        std::string line = formatStatusLine(code == 4, code, true, "a %s b %d", {"x", 1}, &e);
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << code;
    }
}

TEST(StatusLine, WarnIfWithoutErrorPrintsNothing) {
    ::testing::internal::CaptureStderr();
    // An empty Status holds no error, so warnIf returns false and writes nothing at all to
    // standard error.
    EXPECT_FALSE(Reporter(true).warnIf(Status{}, "never %s", "shown"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(StatusLine, FatalOutcomesRenderAsTheirAbortedLine) {
    Error e{"boom", 0};
    // fatalText of a fatalError or fatalLine result is the formatter's aborted line for the same
    // code, format and Error, with the mono flag passed through.
    EXPECT_EQ(fatalText(fatalError(3, e, "Failed %s.", "x"), true),
              formatStatusLine(true, 3, true, "Failed %s.", {"x"}, &e));
    EXPECT_EQ(fatalText(fatalLine(4, "No tunnels were activated."), false),
              formatStatusLine(true, 4, false, "No tunnels were activated.", {}));
}

}  // namespace
}  // namespace fg
