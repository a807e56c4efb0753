#include "config/preprocess.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "common/ascii_case.h"
#include "common/format.h"
#include "common/paths.h"
#include "common/trim.h"

namespace fg {

namespace {

// Include lines nest at most this deep below the file being read.
constexpr int kMaxIncludeDepth = 32;
// At most this many include lines are followed while reading one file and everything it
// includes: a few files including each other several times would otherwise multiply.
constexpr int kMaxIncludes = 1000;

// What the right-trimmed view of a line drops at its end.
constexpr std::string_view kLineEndChars = "\n \r\t";

Error lineError(std::string_view format, int lineNo, const std::string& path) {
    return Error{formatText(format, {lineNo, path}), 0};
}

// The files being preprocessed, outermost first, by device and inode, and the include lines
// followed so far.
struct IncludeState {
    std::vector<std::pair<dev_t, ino_t>> open;
    int followed = 0;

    bool isOpen(const struct stat& st) const {
        for (const auto& id : open) {
            if (id.first == st.st_dev && id.second == st.st_ino) return true;
        }
        return false;
    }
};

// The plain JSON of one file so far, with the start of its white-space-trimmed part kept up to
// date, so the line check never rescans leading white space.
class Output {
public:
    void append(std::string_view piece) {
        text_.append(piece);
        // Resuming the scan at start_ is exact: a white space character that an earlier piece
        // left incomplete is completed here.
        std::string_view rest = std::string_view(text_).substr(start_);
        start_ += rest.size() - trimLeftSpace(rest).size();
    }
    // The text from its first character that is not white space.
    std::string_view fromContent() const { return std::string_view(text_).substr(start_); }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
    size_t start_ = 0;
};

// The column just after the third double quote of PIECE when it has three and what follows
// them does not end with a backslash, else the column just after the first double quote (one
// past the end when there is none).
size_t continuationOffset(std::string_view piece) {
    size_t q1 = piece.find('"');
    if (q1 == std::string_view::npos) return piece.size() + 1;
    size_t q2 = piece.find('"', q1 + 1);
    size_t q3 = q2 == std::string_view::npos ? q2 : piece.find('"', q2 + 1);
    if (q3 != std::string_view::npos && !piece.substr(q3 + 1).ends_with('\\')) return q3 + 1;
    return q1 + 1;
}

Result<std::string> preprocessFile(std::string_view text, const std::string& path, int depth,
                                   IncludeState& state);

// The plain JSON of the file named by an include line (TRIMMED is its trimmed view).
Result<std::string> includeFile(std::string_view trimmed, const std::string& path, int lineNo,
                                int depth, IncludeState& state) {
    std::string name(trimRightChars(trimmed.substr(1), "/"));
    std::string target = name.starts_with('/') ? name : joinPath(dirName(path), name);

    auto st = fileStatus(target);
    if (!st) return std::unexpected(st.error());
    if (S_ISDIR(st->st_mode)) return std::unexpected(Error{target + " isn't a file", 0});
    if (state.isOpen(*st)) {
        return std::unexpected(Error{
            formatText("Include loop (%s) in line %d of file %s", {target, lineNo, path}), 0});
    }
    if (depth >= kMaxIncludeDepth) {
        return std::unexpected(lineError(
            "Includes nested more than " + std::to_string(kMaxIncludeDepth) +
                " deep in line %d of file %s",
            lineNo, path));
    }
    if (++state.followed > kMaxIncludes) {
        return std::unexpected(lineError(
            "More than " + std::to_string(kMaxIncludes) + " includes in line %d of file %s",
            lineNo, path));
    }
    auto content = readWholeFile(target);
    if (!content) return std::unexpected(content.error());

    state.open.emplace_back(st->st_dev, st->st_ino);
    auto result = preprocessFile(*content, target, depth + 1, state);
    state.open.pop_back();
    return result;
}

Result<std::string> preprocessFile(std::string_view text, const std::string& path, int depth,
                                   IncludeState& state) {
    Output out;
    std::optional<size_t> offset;  // set while a continuation block is open
    int lineNo = 0;

    auto checked = [&](std::string_view piece) -> Status {
        if (Status err = checkJsonError(out.fromContent(), piece, path, lineNo)) return err;
        out.append(piece);
        return std::nullopt;
    };
    auto cut = [&](std::string_view piece) -> Result<std::string_view> {
        if (piece.size() < *offset) {
            return std::unexpected(lineError(
                "Line shorter than the continuation offset (" + std::to_string(*offset) +
                    ") in line %d of file %s",
                lineNo, path));
        }
        return piece.substr(*offset);
    };

    for (;;) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        ++lineNo;
        std::string_view trimmed = trimSpace(line);
        std::string_view right = trimRightChars(line, kLineEndChars);

        Status err;
        if (!offset && (trimmed.starts_with('#') || trimmed.starts_with("//"))) {
            // A comment line adds nothing.
        } else if (!offset && trimmed.starts_with('%')) {
            auto included = includeFile(trimmed, path, lineNo, depth, state);
            if (!included) return std::unexpected(included.error());
            out.append(*included);
        } else if (trimmed.ends_with(" \\")) {
            std::string_view piece = right.ends_with(" \\") ? right.substr(0, right.size() - 2)
                                                            : right;
            if (!offset) {
                offset = continuationOffset(piece);
                err = checked(piece);
            } else {
                auto rest = cut(piece);
                if (!rest) return std::unexpected(rest.error());
                err = checked(*rest);
            }
        } else if (offset) {
            auto rest = cut(right);
            if (!rest) return std::unexpected(rest.error());
            out.append(*rest);
            offset.reset();
        } else {
            err = checked(right);
        }
        if (err) return std::unexpected(*err);

        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return out.take();
}

}  // namespace

Result<std::string> preprocessJson(std::string_view text, const std::string& path) {
    IncludeState state;
    if (auto st = fileStatus(path); st && S_ISREG(st->st_mode)) {
        state.open.emplace_back(st->st_dev, st->st_ino);
    }
    try {
        return preprocessFile(text, path, 0, state);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::unexpected(Error{"Not enough memory to preprocess file " + path, ENOMEM});
}

Status checkJsonError(std::string_view before, std::string_view line, const std::string& path,
                      int lineNo) {
    line = trimSpace(line);
    if (line.empty()) return std::nullopt;
    before = trimSpace(before);

    const bool hasLast = !before.empty();
    const char last = hasLast ? before.back() : '\0';
    auto lastIn = [&](std::string_view set) {
        return hasLast && set.find(last) != std::string_view::npos;
    };
    std::string tail;
    if (before.size() >= 5) {
        for (char c : before.substr(before.size() - 5)) {
            tail += asciiLower(c);
        }
    }
    const bool endsInWord =
        tail.ends_with("false") || tail.ends_with("true") || tail.ends_with("null");

    switch (line.front()) {
        case '{':
        case '[':
            if (!hasLast || lastIn(",:[")) return std::nullopt;
            return lineError("Invalid left delimiter ({[) in line %d of file %s", lineNo, path);
        case '}':
        case ']':
            if (!hasLast || lastIn("0123456789\"[]{}") || endsInWord) return std::nullopt;
            return lineError("Invalid right delimiter (}]) in line %d of file %s", lineNo, path);
        case '"':
            if (!hasLast || lastIn(",:[{")) return std::nullopt;
            return lineError("Invalid quotatine mark (\") in line %d of file %s", lineNo, path);
        case ',':
            if (!hasLast || lastIn("0123456789\"]}") || endsInWord) return std::nullopt;
            return lineError("Invalid comma (,) in line %d of file %s", lineNo, path);
        case ':':
            if (lastIn("\"")) return std::nullopt;
            return lineError("Invalid colon (:) in line %d of file %s", lineNo, path);
        default:
            return std::nullopt;
    }
}

}  // namespace fg
