/*
 * Turns the command line into an OptionValues. A table of specs maps each name to a bool member,
 * or to the config string, and parseOptions walks the arguments against it. It returns either the
 * values, or a message with the name-sorted listing and an exit status. readOptions wraps it for
 * start-up: on failure it writes that text and exits, otherwise it applies NO_COLOR and rejects
 * more than one mode option.
 */
#include "app/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "common/format.h"
#include "common/reporter.h"

namespace fg {

namespace {

// flag points at the bool member a switch sets; it is null for config, the one option that takes a
// value.
struct OptionSpec {
    const char* name;
    bool takesValue;
    const char* help;
    bool OptionValues::*flag;
};

// Registration order; the listing is sorted by name.
const OptionSpec kOptions[] = {
    {"foreground", false, "Running in the foreground, don't create fork process.",
     &OptionValues::foreground},
    {"daemon", false, "Create fork process with configured user and group (internal used).",
     &OptionValues::daemon},
    {"show-pid", false, "Show process ID.", &OptionValues::showPid},
    {"showcfg", false, "Show current configuration.", &OptionValues::showCfg},
    {"passphrase", false, "Whether to display pass phrase when displaying configuration.",
     &OptionValues::passphrase},
    {"help", false, "Display the usage.", &OptionValues::help},
    {"version", false, "Display version information.", &OptionValues::version},
    {"mono", false, "Disable to colorize the output.", &OptionValues::mono},
    {"config", true, "Specify a configuration file.", nullptr},
};

std::string listing(const std::string& program) {
    std::vector<const OptionSpec*> sorted;
    for (const auto& o : kOptions) sorted.push_back(&o);
    // Sorting pointers leaves the table in registration order; for example, config comes before
    // daemon in the listing.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
        return std::string_view(a->name) < std::string_view(b->name);
    });
    std::string out = "Usage of " + program + ":\n";
    for (auto* o : sorted) {
        out += "  -";
        out += o->name;
        if (o->takesValue) out += " string";
        out += "\n    \t";
        out += o->help;
        out += "\n";
    }
    return out;
}

// A value in double quotes with special characters escaped, as a programmer would write it.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\v': out += "\\v"; break;
            default:
                // Other control bytes become hex escapes, so byte 0x01 gives \x01; bytes from 0x80
                // up are copied unchanged.
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Only these exact spellings count; anything else, such as yes, leaves OUT untouched and returns
// false.
bool parseBool(const std::string& v, bool& out) {
    static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
    static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
    for (auto* y : yes)
        if (v == y) return out = true, true;
    for (auto* n : no)
        if (v == n) return out = false, true;
    return false;
}

ParseOutcome fail(const std::string& program, int status, const std::string& line) {
    ParseOutcome r;
    r.ok = false;
    r.exitStatus = status;
    // An empty LINE gives the listing alone, as for -h.
    r.stderrText = (line.empty() ? "" : line + "\n") + listing(program);
    return r;
}

}  // namespace

ParseOutcome parseOptions(const std::string& program, const std::vector<std::string>& args) {
    ParseOutcome r;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // a non-option or a lone "-"
        size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) break;  // "--" is consumed and ends the options
        }
        std::string name = arg.substr(dashes);
        // Rejects three or more dashes and a name that starts with =, such as ---mono or -=x, with
        // status 2.
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return fail(program, 2, "bad flag syntax: " + arg);
        }
        bool hasValue = false;
        std::string value;
        // Splits at the first =, so --config=a=b gives the value a=b.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const OptionSpec* known = nullptr;
        for (const auto& o : kOptions)
            if (name == o.name) known = &o;
        if (!known) {
            // -h is not in the table, but it is answered with the listing and status 0.
            if (name == "h" || name == "help") return fail(program, 0, "");
            return fail(program, 2, "flag provided but not defined: -" + name);
        }
        if (known->takesValue) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    return fail(program, 2, "flag needs an argument: -" + name);
                }
                // The next argument is taken as it is, even one starting with a dash: --config
                // --mono sets config to --mono.
                value = args[++i];
            }
            r.values.config = value;
            continue;
        }
        bool b = true;
        if (hasValue && !parseBool(value, b)) {
            return fail(program, 2,
                        "invalid boolean value " + quote(value) + " for -" + name + ": parse error");
        }
        // A repeated switch also overwrites, so -mono=false after -mono leaves mono false.
        r.values.*(known->flag) = b;
    }
    return r;
}

OptionValues readOptions(int argc, char** argv) {
    std::string program = (argc > 0 && argv[0]) ? argv[0] : "";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    ParseOutcome r = parseOptions(program, args);
    if (!r.ok) {
        // _exit ends the process at once without running exit handlers, so the text is written
        // directly first.
        writeAll(STDERR_FILENO, r.stderrText);
        ::_exit(r.exitStatus);
    }
    OptionValues v = std::move(r.values);
    v.program = std::move(program);
    // The common convention: a non-empty NO_COLOR asks for no colour, as --mono does.
    if (const char* noColor = std::getenv("NO_COLOR"); noColor && *noColor) v.mono = true;
    // Each bool counts as 0 or 1. show-pid, mono and passphrase are not modes, so --foreground
    // --show-pid passes, while --foreground --daemon ends with status 1.
    int modes = v.foreground + v.daemon + v.showCfg + v.help + v.version;
    if (modes > 1) {
        Reporter(v.mono).fatal(1,
                               "Option --foreground, --daemon, --showcfg, --help, and --version "
                               "are mutually exclusive.");
    }
    return v;
}

}  // namespace fg
