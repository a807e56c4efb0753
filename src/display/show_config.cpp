// The --showcfg mode: reads the file at configPath again into the display record (names and pass
// phrases, never PEM texts), masks pass phrases unless --passphrase is given (showing them needs
// the real user id 0 whenever one is set), and prints the header and the indented JSON, coloured
// or plain, in one write to standard output. Read, preprocess and decode failures end the process
// with exit status 3.
#include "display/show_config.h"

#include <unistd.h>

#include "app/options.h"
#include "common/format.h"
#include "common/paths.h"
#include "common/status.h"
#include "config/json_codec.h"
#include "config/preprocess.h"
#include "config/reader.h"
#include "display/display_record.h"
#include "display/json_color.h"

namespace fg {

namespace {

constexpr int kExitShow = 3;
constexpr int kDisplayWidth = 120;
constexpr const char* kIndent = "    ";

// Reports ERR under FORMAT (with configPath) as a fatal status line.
[[noreturn]] void fail(const Error& err, std::string_view format) {
    CheckError(err, true, kExitShow, optMono, format, configPath);
    abortProcess(kExitShow);  // not reached: the aborting status line has ended the process
}

// The display record decoded from the file at configPath; every failure ends the process.
_Config readDisplayRecord() {
    Result<std::string> text = readWholeFile(configPath);
    if (!text) fail(text.error(), "Failed to read configuration file: %s.");

    Result<std::string> json = PreprocessJson(*text, configPath);
    if (!json) fail(json.error(), "Failed to preprocess configuration file: %s.");

    _Config cfg;
    if (Status err = decodeConfig(*json, cfg))
        fail(*err, "Failed to parse configuration file: %s.");
    return cfg;
}

std::string header() {
    if (optMono) return formatText("Configuration file: %s\n", {configPath});
    return formatText("%c[1;1mConfiguration file: %c[0m%c[38;5;19m%s%c[0m\n",
                      {27, 27, 27, configPath, 27});
}

}  // namespace

void showConfig() {
    _Config cfg = readDisplayRecord();
    showEmptyLists(cfg);
    if (!optPassphrase) {
        maskPassphrases(cfg);
    } else if (anyPassphraseSet(cfg) && ::getuid() != 0) {
        OutputError(true, kExitShow, optMono, "Displaying pass phrases requires running as root.");
        return;  // not reached: the aborting status line has ended the process
    }

    const std::string json = encodeConfig(cfg, kIndent);
    std::string out = header();
    out += optMono ? PlainJSON(json, kDisplayWidth) : ColorJSON(json, "", kDisplayWidth);
    writeAll(STDOUT_FILENO, out);
}

}  // namespace fg
