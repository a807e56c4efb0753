/*
 * Produces the version banner and the usage screen as text and writes them to standard output. The
 * banner has a plain form for mono and a coloured one. The usage screen is built from terminal
 * colour escapes only and lists the four ways to run the program. Its default-file list names the
 * program's own directory when that directory can be found.
 */
#include "app/usage.h"

#include <unistd.h>

#include "common/format.h"
#include "common/revision.h"
#include "config/reader.h"

namespace fg {

static RevisionMarker revision("$Rev: 5389 $");

namespace {

// Colours the option name and, given a placeholder, appends =<PLACEHOLDER>, as in
// --config=<CONFIG_FILE>.
std::string option(const std::string& name, const char* placeholder = nullptr) {
    std::string s = "\x1b[31m" + name + "\x1b[0m";
    if (placeholder) {
        s += "\x1b[38;5;28m=\x1b[0m<\x1b[35m";
        s += placeholder;
        s += "\x1b[0m>";
    }
    return s;
}

}  // namespace

std::string versionBanner(bool mono) {
    // Both forms carry the same version string and build number; only the escapes differ.
    if (mono) return formatText("\nFerryGate (version %s, build %d)\n", {kVersion, buildNumber});
    return formatText(
        "\n\x1b[38;5;13;1mFerryGate \x1b[0m(version \x1b[38;5;27m%s\x1b[0m, build "
        "\x1b[38;5;33m%d\x1b[0m)\n",
        {kVersion, buildNumber});
}

void showVersion(bool mono) { writeAll(STDOUT_FILENO, versionBanner(mono)); }

// Takes no mono flag, so the screen is coloured even under --mono or NO_COLOR.
std::string usageScreen(const std::string* execDir) {
    const std::string name = "\x1b[0;34;1mferrygate\x1b[0m";
    const std::string config = option("--config", "CONFIG_FILE");
    const std::string mono = option("--mono"), foreground = option("--foreground"),
                      showPid = option("--show-pid"), daemon = option("--daemon"),
                      showcfg = option("--showcfg"), passphrase = option("--passphrase"),
                      help = option("--help"), version = option("--version");

    // With a directory, the first default file is shown as that directory plus /ferrygate.json;
    // without one, it is shown as a generic phrase.
    std::string dirLine =
        execDir ? "      - \x1b[38;5;27m" + *execDir +
                      "/ferrygate.json\x1b[0m\n        (directory where the command is located)\n"
                : std::string("      - \x1b[38;5;27mferrygate.json\x1b[0m in the directory where "
                              "the command is located\n");
    // The same file list is printed under both the service form and the --showcfg form.
    const std::string files =
        "     Specify a configuration file. By default, it uses the following files in order:\n" +
        dirLine + "      - \x1b[38;5;27m~/ferrygate.json\x1b[0m\n" +
        "      - \x1b[38;5;27m/etc/ferrygate/config.json\x1b[0m\n\n";
    // Indents an option line by three spaces; its description follows on the next line, indented
    // further.
    auto item = [](const std::string& opt) { return "   " + opt + "\n"; };

    std::string s;
    s += "\x1b[1mUsage:\x1b[0m\n\n";
    s += "\x1b[1m1. " + name + " " + config + " [" + mono + "] [" + foreground + "] [" + showPid +
         "] [" + daemon + "]\n\n";
    s += "   Run as daemon service.\n\n";
    s += item(config) + files;
    s += item(foreground) + "     Running in the foreground, don't create fork process.\n\n";
    s += item(showPid) + "     Display process ID.\n\n";
    s += item(mono) + "     Disable to colorize the output.\n\n";
    s += item(daemon) +
         "     Create fork process with configured user and group (internal used).\n\n";
    s += "\x1b[1m2. " + name + " " + showcfg + " [" + config + "] [" + passphrase + "] [" + mono +
         "]\n\n";
    s += "   Display current configuration.\n\n";
    s += item(showcfg) + "     Show current configuration.\n\n";
    s += item(config) + files;
    s += item(passphrase) +
         "     Whether to display pass phrase when displaying configuration.\n\n";
    s += item(mono) + "     Disable to colorize the output.\n\n";
    s += "\x1b[1m3. " + name + " " + help + "\n\n";
    s += "   Display usage.\n\n";
    s += item(help) + "     Display the usage.\n\n";
    s += "\x1b[1m4. " + name + " " + version + " [" + mono + "]\n\n";
    s += "   Display version information.\n\n";
    s += item(version) + "      Display version information.\n\n";
    s += item(mono) + "     Disable to colorize the output.\n\n";
    return s;
}

void showUsage(const std::string& program) {
    auto dir = execDir(program);
    // d outlives the call, so the pointer passed below stays valid while the screen is built.
    std::string d = dir ? *dir : std::string();
    writeAll(STDOUT_FILENO, usageScreen(dir ? &d : nullptr));
}

}  // namespace fg
