// JSON writing of the configuration records (see json_codec.h). Members follow the field lists of
// json_fields.h; strings are quoted HTML-safe (json_quote.h).
//
// Layout with a non-empty indent: every member and element on a line of its own, indented once
// per level; "key": value with one space after the colon; an empty list or object as [] or {} on
// its own line; a closing bracket on a line of its own at its parent's level; no newline at the
// end. With an empty indent the text is compact: no white space at all.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/json_codec.h"
#include "config/json_fields.h"
#include "config/json_quote.h"

namespace fg {

namespace {

class JsonWriter {
public:
    JsonWriter(const std::string& indent, View view) : indent_(indent), view_(view) {}

    View view() const { return view_; }

    // Before a member's value.
    void member(std::string_view key) {
        nextItem();
        appendJsonString(out_, key, Quoting::HtmlSafe);
        out_ += indent_.empty() ? ":" : ": ";
    }
    // Before a list element's value.
    void element() { nextItem(); }

    void open(char bracket) {
        out_ += bracket;
        hasItems_.push_back(false);
    }
    void close(char bracket) {
        const bool hadItems = hasItems_.back();
        hasItems_.pop_back();
        if (hadItems) newLine();
        out_ += bracket;
    }

    void text(std::string_view s) { appendJsonString(out_, s, Quoting::HtmlSafe); }
    void integer(std::int32_t n) { out_ += std::to_string(n); }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void null() { out_ += "null"; }

    std::string take() { return std::move(out_); }

private:
    void nextItem() {
        if (hasItems_.back()) out_ += ',';
        hasItems_.back() = true;
        newLine();
    }
    void newLine() {
        if (indent_.empty()) return;
        out_ += '\n';
        for (size_t i = 0; i < hasItems_.size(); ++i) out_ += indent_;
    }

    const std::string& indent_;
    const View view_;
    std::string out_;
    std::vector<bool> hasItems_;  // one entry per open container
};

void write(JsonWriter& w, const std::string& s) { w.text(s); }
void write(JsonWriter& w, std::int32_t n) { w.integer(n); }
void write(JsonWriter& w, bool b) { w.boolean(b); }
template <Record R>
void write(JsonWriter& w, const R& record);
template <Record R>
void write(JsonWriter& w, const std::optional<R>& record) {
    write(w, *record);  // only reached when present: an absent one is left out (json_fields.h)
}

template <class T>
void write(JsonWriter& w, const List<T>& list) {
    if (!list.set && list.empty()) return w.null();
    w.open('[');
    for (const T& item : list) {
        w.element();
        write(w, item);
    }
    w.close(']');
}

template <Record R>
void write(JsonWriter& w, const R& record) {
    w.open('{');
    forEachField(record, [&](const char* key, const auto& field, Shown shown) {
        if (!inView(w.view(), shown) || leftOutWhenEmpty(field, shown)) return;
        w.member(key);
        write(w, field);
    });
    w.close('}');
}

}  // namespace

std::string encodeConfig(const Config& cfg, const std::string& indent, View view) {
    JsonWriter w(indent, view);
    write(w, cfg);
    return w.take();
}

}  // namespace fg
