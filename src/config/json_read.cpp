// JSON reading of the configuration records (see json_codec.h for the rules). The DOM comes from
// json_dom.h; this unit maps it onto the records through their field lists (json_fields.h).
#include <cstdint>
#include <exception>
#include <limits>
#include <set>
#include <string_view>

#include "common/ascii_case.h"
#include "common/utf8.h"
#include "config/json_codec.h"
#include "config/json_dom.h"
#include "config/json_fields.h"
#include "config/json_quote.h"

namespace fg {

namespace {

using Json = nlohmann::ordered_json;


// One step of the path to the field being read; rendered only for a message.
struct Path {
    const Path* parent = nullptr;
    std::string_view key;  // empty for a list element
    size_t index = 0;

    std::string text() const {
        std::string head = parent ? parent->text() : std::string();
        if (key.empty()) return head + "[" + std::to_string(index) + "]";
        return head.empty() ? std::string(key) : head + "." + std::string(key);
    }
};

// A value as written in the input, shortened when long: strings quoted, containers as [...] or
// {...}.
std::string describeValue(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
        case Json::value_t::binary: {
            const auto& bytes = v.get_binary();
            std::string_view written(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return shortened(written);
        }
        case Json::value_t::string:
            return quotedForMessage(v.get_ref<const std::string&>(), kQuoteLimit);
        case Json::value_t::array: return v.empty() ? "[]" : "[...]";
        case Json::value_t::object: return v.empty() ? "{}" : "{...}";
        default: return "a value";
    }
}

// Fills records from the DOM. Kind errors are recorded (the first one is kept) and reading goes
// on with the next value. Values are moved out of the DOM, which is read once.
class Decoder {
public:
    Decoder(View view, UnknownKeys* unknown) : view_(view), unknown_(unknown) {}

    const Status& error() const { return error_; }

    template <Record R>
    void readTop(Json& v, R& out) {
        if (v.is_null()) return;
        if (!v.is_object()) return fail(v, nullptr, "an object");
        readMembers(v, out, nullptr);
    }

private:
    void fail(const Json& v, const Path* at, const char* expected) {
        if (error_) return;
        error_ = Error{"wrong value " + describeValue(v) + " for " +
                           (at ? at->text() : std::string("the configuration")) + ": expected " +
                           expected,
                       0};
    }

    void read(Json& v, std::string& out, const Path& at) {
        if (v.is_string()) {
            out = std::move(v.get_ref<std::string&>());
        } else if (!v.is_null()) {
            fail(v, &at, "text");
        }
    }

    void read(Json& v, std::int32_t& out, const Path& at) {
        using Limits = std::numeric_limits<std::int32_t>;
        if (v.is_number_unsigned()) {
            if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max())) {
                out = static_cast<std::int32_t>(v.get<std::uint64_t>());
                return;
            }
        } else if (v.is_number_integer()) {
            std::int64_t n = v.get<std::int64_t>();
            if (n >= Limits::min() && n <= Limits::max()) {
                out = static_cast<std::int32_t>(n);
                return;
            }
        } else if (v.is_null()) {
            return;
        }
        fail(v, &at, "a 32-bit integer");
    }

    void read(Json& v, bool& out, const Path& at) {
        if (v.is_boolean()) {
            out = v.get<bool>();
        } else if (!v.is_null()) {
            fail(v, &at, "true or false");
        }
    }

    template <class T>
    void read(Json& v, List<T>& out, const Path& at) {
        if (v.is_null()) {
            out.items.clear();
            out.set = false;
            return;
        }
        if (!v.is_array()) return fail(v, &at, "a list");
        auto& elements = v.get_ref<Json::array_t&>();
        out.items.clear();
        out.items.reserve(elements.size());
        out.set = true;
        for (size_t i = 0; i < elements.size(); ++i) {
            T item{};  // a null element stays empty
            read(elements[i], item, Path{&at, {}, i});
            out.items.push_back(std::move(item));
        }
    }

    template <Record R>
    void read(Json& v, R& out, const Path& at) {
        if (v.is_object()) {
            readMembers(v, out, &at);
        } else if (!v.is_null()) {
            fail(v, &at, "an object");
        }
    }

    // An optional record: null makes it absent again, an object makes it present (fields the
    // object leaves out keep their defaults).
    template <Record R>
    void read(Json& v, std::optional<R>& out, const Path& at) {
        if (v.is_null()) {
            out.reset();
        } else if (!v.is_object()) {
            fail(v, &at, "an object");
        } else {
            if (!out) out.emplace();
            readMembers(v, *out, &at);
        }
    }

    // Members in document order, so a later one for the same field wins. A key names the field
    // with exactly that key, else the first whose key differs only in letter case; fields out of
    // the view do not exist for the reading.
    template <Record R>
    void readMembers(Json& object, R& out, const Path* at) {
        for (auto& [key, value] : object.get_ref<Json::object_t&>()) {
            int exact = -1, folded = -1, index = 0;
            forEachField(out, [&](const char* field, auto&, Shown shown) {
                if (!inView(view_, shown)) return;
                if (exact < 0 && key == field) exact = index;
                if (folded < 0 && equalsIgnoringAsciiCase(key, field)) folded = index;
                ++index;
            });
            const int chosen = exact >= 0 ? exact : folded;
            if (chosen < 0) {  // ignored, but noted once for the start-up warnings
                if (unknown_) note(UnknownKey{at ? at->text() : std::string(), key});
                continue;
            }
            index = 0;
            forEachField(out, [&](const char* field, auto& member, Shown shown) {
                if (!inView(view_, shown)) return;
                if (index++ == chosen) read(value, member, Path{at, field, 0});
            });
        }
    }


    // A key repeated in one object (or in a repeated object) is listed once.
    void note(UnknownKey found) {
        if (noted_.emplace(found.where, found.key).second) unknown_->push_back(std::move(found));
    }

    const View view_;
    UnknownKeys* const unknown_;
    std::set<std::pair<std::string, std::string>> noted_;
    Status error_;
};

}  // namespace

Status decodeConfig(std::string_view json, Config& out, View view, UnknownKeys* unknown) {
    try {
        auto dom = parseJsonDom(toValidUtf8(json));
        if (!dom) return dom.error();
        Decoder decoder(view, unknown);
        decoder.readTop(*dom, out);
        return decoder.error();
    } catch (const std::exception& e) {  // out of memory
        return Error{std::string("cannot read JSON: ") + e.what(), 0};
    }
}

}  // namespace fg
