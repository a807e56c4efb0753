/*
 * Builds one status line as text, or ends the process. kindOf picks the prefix and its two
 * 256-colour codes, and code 0 gives SUCCESS even when abort is set. formatStatusLine then either
 * formats plainly or colours each placeholder before handing the format to formatText.
 */
#include "common/status.h"

#include <unistd.h>

namespace fg {

namespace {

struct Kind {
    const char* prefix;
    const char* prefixColour;  // P
    const char* bodyColour;    // B
};

Kind kindOf(bool abort, int code) {
    if (code == 0) return {"SUCCESS: ", "38;5;22", "38;5;28"};
    if (abort) return {"ABORTED: ", "38;5;124", "38;5;9"};
    return {"WARNING: ", "38;5;166", "38;5;208"};
}

std::string replaceAll(std::string_view s, std::string_view from, const std::string& to) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out += to;
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

}  // namespace

std::string formatStatusLine(bool abort, int code, bool mono, std::string_view format,
                             const std::vector<FmtArg>& args, const Error* err) {
    Kind k = kindOf(abort, code);
    if (mono) {
        std::string line = k.prefix + formatText(format, args);
        if (err) line += "\n         Error: " + err->text + ".";
        return line + "\n";
    }
    std::string body = k.bodyColour;
    // Placeholders are coloured in the format, not in the arguments, so argument text is never
    // scanned. Each placeholder switches back to the body colour afterwards. For a warning, "%s"
    // becomes "\x1b[38;5;32m%s\x1b[38;5;208m". None of the inserted colour codes contain "%d" or
    // "%v", so the later replacements do not touch them.
    std::string fmt = replaceAll(format, "%s", "\x1b[38;5;32m%s\x1b[" + body + "m");
    fmt = replaceAll(fmt, "%d", "\x1b[38;5;36m%d\x1b[" + body + "m");
    fmt = replaceAll(fmt, "%v", "\x1b[38;5;2m%v\x1b[" + body + "m");
    std::string text = formatText(fmt, args);
    if (err) {
        text += "\x1b[0m\n         \x1b[38;5;1;1mError: \x1b[0m\x1b[38;5;196m" + err->text +
                "\x1b[38;5;196m.";
    }
    return std::string("\x1b[") + k.prefixColour + ";1m" + k.prefix + "\x1b[0;" + body + "m" +
           text + "\x1b[0m\n";
}

void abortProcess(int code) {
    writeAll(STDOUT_FILENO, "\n");
    ::_exit(code);
}

}  // namespace fg
