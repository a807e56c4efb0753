// The reporter: every success notice, warning and fatal line of the program goes through one,
// made once by the entry point from the options (colour or mono) and handed to what needs it.
// Lower layers only warn through it; where something must end the process they return a Fatal
// (exit code and line) as a value, and the application reports it with fatal(), the one path that
// ends the process (status.h: "\n" on standard output, then _exit). Copies are cheap and may be
// used from any thread: each line is written with one write(2).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/format.h"

namespace fg {

// A fatal outcome returned by a lower layer: the exit status and the line the caller reports,
// with the error detail when there is one.
struct Fatal {
    int exitCode = 1;
    std::string format;
    std::vector<FmtArg> args;
    Status error;
};

template <class... A>
Fatal fatalLine(int exitCode, std::string_view format, const A&... args) {
    return Fatal{exitCode, std::string(format), {FmtArg(args)...}, std::nullopt};
}

template <class... A>
Fatal fatalError(int exitCode, const Error& error, std::string_view format, const A&... args) {
    return Fatal{exitCode, std::string(format), {FmtArg(args)...}, error};
}

// A warning line as a value, for a step that gathers warnings before they are reported, with
// the error detail when there is one.
struct Warning {
    std::string format;
    std::vector<FmtArg> args;
    Status error;
};

template <class... A>
Warning warningLine(std::string_view format, const A&... args) {
    return Warning{std::string(format), {FmtArg(args)...}, std::nullopt};
}

template <class... A>
Warning warningError(const Error& error, std::string_view format, const A&... args) {
    return Warning{std::string(format), {FmtArg(args)...}, error};
}

// The status line (final "\n" included) that reporting OUTCOME writes, in colour or MONO.
std::string fatalText(const Fatal& outcome, bool mono);

// A value or the fatal outcome that stands in for it.
template <class T>
using Outcome = std::expected<T, Fatal>;
using FatalStatus = std::optional<Fatal>;

class Reporter {
public:
    explicit Reporter(bool mono) : mono_(mono) {}

    bool mono() const { return mono_; }

    template <class... A>
    void success(std::string_view format, const A&... args) const {
        write(false, 0, format, {FmtArg(args)...}, nullptr);
    }

    template <class... A>
    void warn(std::string_view format, const A&... args) const {
        write(false, -1, format, {FmtArg(args)...}, nullptr);
    }

    void warn(const Warning& line) const {
        write(false, -1, line.format, line.args, line.error ? &*line.error : nullptr);
    }

    // The caller's line followed by the error's own text.
    template <class... A>
    void warn(const Error& error, std::string_view format, const A&... args) const {
        write(false, -1, format, {FmtArg(args)...}, &error);
    }

    // warn(error, ...) when ERROR holds one; says whether it did.
    template <class... A>
    bool warnIf(const Status& error, std::string_view format, const A&... args) const {
        if (!error) return false;
        write(false, -1, format, {FmtArg(args)...}, &*error);
        return true;
    }

    template <class... A>
    [[noreturn]] void fatal(int exitCode, std::string_view format, const A&... args) const {
        fatal(Fatal{exitCode, std::string(format), {FmtArg(args)...}, std::nullopt});
    }

    [[noreturn]] void fatal(const Fatal& outcome) const;

private:
    void write(bool abort, int code, std::string_view format, const std::vector<FmtArg>& args,
               const Error* error) const;

    bool mono_;
};

}  // namespace fg
