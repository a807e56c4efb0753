/*
 * Builds the --showcfg screen. readDisplayRecord repeats the read, preprocess and decode steps in
 * the display view, and each failure becomes exit 3 with its own message. configScreen then marks
 * the empty lists, masks pass phrases or checks for root, encodes with a four-space indent, and
 * renders at width 120 under a header line. Masking must come before encodeConfig, because the
 * encoded text is what gets shown.
 */
#include "display/show_config.h"

#include <unistd.h>

#include "common/format.h"
#include "common/paths.h"
#include "config/json_codec.h"
#include "config/preprocess.h"
#include "display/display_record.h"
#include "display/json_color.h"

namespace fg {

namespace {

constexpr int kExitShow = 3;
constexpr int kDisplayWidth = 120;
constexpr const char* kIndent = "    ";

// The record decoded in the display view from the file at PATH.
Outcome<Config> readDisplayRecord(const std::string& path) {
    Result<std::string> text = readWholeFile(path);
    if (!text) {
        return std::unexpected(
            fatalError(kExitShow, text.error(), "Failed to read configuration file: %s.", path));
    }
    Result<std::string> json = preprocessJson(*text, path);
    if (!json) {
        return std::unexpected(fatalError(kExitShow, json.error(),
                                          "Failed to preprocess configuration file: %s.", path));
    }
    Config cfg;
    if (Status err = decodeConfig(*json, cfg, View::Display)) {
        return std::unexpected(
            fatalError(kExitShow, *err, "Failed to parse configuration file: %s.", path));
    }
    return cfg;
}

std::string header(const std::string& path, bool mono) {
    if (mono) return formatText("Configuration file: %s\n", {path});
    // Each %c given 27 writes an ESC byte, which starts or resets an SGR span around the label and
    // the path.
    return formatText("%c[1;1mConfiguration file: %c[0m%c[38;5;19m%s%c[0m\n",
                      {27, 27, 27, path, 27});
}

}  // namespace

Outcome<std::string> configScreen(const std::string& path, const ShowOptions& options) {
    Outcome<Config> cfg = readDisplayRecord(path);
    if (!cfg) return std::unexpected(std::move(cfg.error()));
    showEmptyLists(*cfg);
    if (!options.showPassphrases) {
        maskPassphrases(*cfg);
    } else if (anyPassphraseSet(*cfg) && ::getuid() != 0) {
        return std::unexpected(
            fatalLine(kExitShow, "Displaying pass phrases requires running as root."));
    }

    const std::string json = encodeConfig(*cfg, kIndent, View::Display);
    std::string out = header(path, options.mono);
    out += options.mono ? plainJson(json, kDisplayWidth) : colorJson(json, "", kDisplayWidth);
    return out;
}

}  // namespace fg
