/*
 * Finds and decodes PEM blocks in a text. decodePem looks for a "-----BEGIN " marker at the start
 * of a line. parseBlock then reads the BEGIN line, the header lines and the body up to the
 * matching END line, using a LineCursor over byte offsets into the same text, and decodeBase64
 * turns the body into bytes. When a block fails, the caller's position moves just past its marker
 * and the search goes on from there.
 */
#include "config/pem.h"

#include <array>
#include <cstdint>

namespace fg {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Reads lines of a text one at a time, each without its "\n" and trailing blanks.
class LineCursor {
public:
    LineCursor(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    size_t pos() const { return pos_; }

    std::string_view next() {
        size_t eol = text_.find('\n', pos_);
        size_t stop = eol == std::string_view::npos ? text_.size() : eol;
        std::string_view line = text_.substr(pos_, stop - pos_);
        pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        return line;
    }

private:
    std::string_view text_;
    size_t pos_;
};

// Position of the next "-----BEGIN " that starts a line, at or after POS.
size_t findBeginLine(std::string_view text, size_t pos) {
    while (pos < text.size()) {
        size_t hit = text.find(kBegin, pos);
        if (hit == std::string_view::npos) return hit;
        // A marker in the middle of a line is skipped by resuming one byte after it, so a line
        // "x-----BEGIN A-----" never starts a block.
        if (hit == 0 || text[hit - 1] == '\n') return hit;
        pos = hit + 1;
    }
    return std::string_view::npos;
}

// Maps each byte to its digit value, 0 to 63, and every other byte, "=" included, to -1; being
// static constexpr in decodeBase64, it is built at compile time.
constexpr std::array<signed char, 256> makeBase64Table() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) {
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    return t;
}

// Standard base64 with "=" padding; spaces, tabs, "\r" and "\n" are ignored. Anything else out of
// place makes the content invalid.
std::optional<std::string> decodeBase64(std::string_view in) {
    static constexpr auto table = makeBase64Table();
    std::string digits;
    digits.reserve(in.size());
    for (char c : in) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        digits.push_back(c);
    }
    // Once blanks are dropped the digits must fill whole groups of four, and at most two trailing
    // "=" are left out of decoding, so an "=" anywhere else fails the lookup; input of blanks only
    // decodes to an empty string.
    if (digits.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    while (pad < 2 && pad < digits.size() && digits[digits.size() - 1 - pad] == '=') ++pad;
    std::string out;
    out.reserve(digits.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < digits.size() - pad; ++i) {
        signed char v = table[static_cast<unsigned char>(digits[i])];
        if (v < 0) return std::nullopt;
        // Each digit adds 6 bits and a byte is emitted once 8 are pending: for "TWE=" the digits
        // 19, 22 and 4 give 77 ("M") after the second digit and 97 ("a") after the third, and the
        // 2 bits left over are dropped.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

// Parses the block whose BEGIN line starts at BEGIN; on success END gets the position after it.
std::optional<PemBlock> parseBlock(std::string_view text, size_t begin, size_t& end) {
    LineCursor lines(text, begin);
    std::string_view first = lines.next();
    // "-----BEGIN CERTIFICATE-----" gives the type "CERTIFICATE"; a line without the closing
    // dashes is not a BEGIN line.
    if (first.size() < kBegin.size() + kDashes.size() || !first.ends_with(kDashes)) {
        return std::nullopt;
    }
    PemBlock block;
    block.type = first.substr(kBegin.size(), first.size() - kBegin.size() - kDashes.size());

    size_t contentStart = lines.pos();
    for (;;) {  // header lines come first; base64 never holds ":"
        if (lines.atEnd()) return std::nullopt;
        size_t linePos = lines.pos();
        std::string_view line = lines.next();
        size_t colon = line.find(':');
        // The first line without a colon is where the content starts, and the body cursor below
        // reads it again; an empty line after the headers thus falls into the base64 text, where
        // it is ignored.
        if (colon == std::string_view::npos || line.starts_with(kEnd)) {
            contentStart = linePos;
            break;
        }
        block.headers.emplace_back(trimBlanks(line.substr(0, colon)),
                                   trimBlanks(line.substr(colon + 1)));
    }

    LineCursor body(text, contentStart);
    for (;;) {
        if (body.atEnd()) return std::nullopt;
        size_t linePos = body.pos();
        std::string_view line = body.next();
        // Another BEGIN line means this block never ended (base64 holds no "-"); stopping here
        // keeps the work linear in the text size however many BEGIN lines it holds.
        if (line.starts_with(kBegin)) return std::nullopt;
        if (!line.starts_with(kEnd)) continue;
        std::string_view rest = line.substr(kEnd.size());
        // The END line must name exactly the BEGIN type, so "-----END PRIVATE KEY-----" after a
        // CERTIFICATE BEGIN fails the block rather than being skipped.
        if (rest.size() != block.type.size() + kDashes.size() || !rest.starts_with(block.type) ||
            !rest.ends_with(kDashes)) {
            return std::nullopt;
        }
        auto bytes = decodeBase64(text.substr(contentStart, linePos - contentStart));
        if (!bytes) return std::nullopt;
        block.bytes = std::move(*bytes);
        end = body.pos();
        return block;
    }
}

}  // namespace

std::optional<std::string> PemBlock::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<PemBlock> decodePem(std::string_view text, size_t& pos) {
    while (pos < text.size()) {
        size_t begin = findBeginLine(text, pos);
        if (begin == std::string_view::npos) break;
        size_t end = 0;
        if (auto block = parseBlock(text, begin, end)) {
            pos = end;
            return block;
        }
        // Resuming past "-----BEGIN " keeps the failed BEGIN line from being found again, while a
        // BEGIN line inside its body, which made it fail, is found on the next round.
        pos = begin + kBegin.size();
    }
    pos = text.size();
    return std::nullopt;
}

std::vector<PemBlock> decodeAllPem(std::string_view text) {
    std::vector<PemBlock> blocks;
    size_t pos = 0;
    while (auto block = decodePem(text, pos)) blocks.push_back(std::move(*block));
    return blocks;
}

}  // namespace fg
