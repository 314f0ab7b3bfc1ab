// A typed reader over RapidJSON's SAX interface: it fills the records as the events
// arrive and builds no tree of the document, so a 64 MiB manifest costs little more
// than its records. It checks every rule of the format as it goes and stops at the
// first fault, whose position it reports.
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <array>
#include <span>

#include "update/json_skip.h"
#include "update/release.h"
#include "update/text.h"

namespace update {
namespace {

// What the next value must be.
enum class Want { U32, U64, String, Bool, Manifest, Launcher, BinOrNull, Platforms, Entries, Entry };

struct Member {
    std::string_view name;
    Want want;
    bool required;
};

constexpr std::array<Member, 6> MANIFEST = {{{"format", Want::U32, true},
                                             {"version", Want::String, true},
                                             {"notes", Want::String, false},
                                             {"launcher", Want::Launcher, true},
                                             {"platforms", Want::Platforms, true},
                                             {"files", Want::Entries, true}}};
constexpr std::array<Member, 3> LAUNCHER = {
    {{"version", Want::String, true}, {"windows", Want::BinOrNull, false}, {"linux", Want::BinOrNull, false}}};
constexpr std::array<Member, 2> BIN = {{{"sha256", Want::String, true}, {"size", Want::U64, true}}};
constexpr std::array<Member, 4> ENTRY = {{{"path", Want::String, true},
                                          {"sha256", Want::String, true},
                                          {"size", Want::U64, true},
                                          {"exec", Want::Bool, false}}};

std::string_view describe(Want want) {
    switch (want) {
        case Want::U32:
        case Want::U64: return "an integer";
        case Want::String: return "a string";
        case Want::Bool: return "true or false";
        case Want::BinOrNull: return "an object or null";
        case Want::Entries: return "an array";
        default: return "an object";
    }
}

// One open object or array of the document and the record it fills.
struct Frame {
    enum class Kind { Root, Manifest, Launcher, Bin, Entry, Platforms, Entries } kind;
    std::span<const Member> members;  // empty for Root, Platforms and Entries
    void* target = nullptr;           // the record being filled
    std::string name;                 // for messages: "`files`", "the manifest"
    int member = -1;                  // the member whose value comes next
    unsigned seen = 0;                // bit i: members[i] was given
};

class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
public:
    explicit Handler(Manifest& manifest) : manifest_(manifest) {
        stack_.push_back({Frame::Kind::Root, {}, nullptr, "the manifest"});
    }

    const std::string& reason() const { return reason_; }

    bool Null() { return skip_.scalar() || (want() == Want::BinOrNull ? set_null() : wrong("null")); }
    bool Bool(bool b) { return skip_.scalar() || (want() == Want::Bool ? set_bool(b) : wrong("a boolean")); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return skip_.scalar() || number(std::string_view(text, length));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (skip_.scalar()) return true;
        if (want() != Want::String) return wrong("a string");
        *static_cast<std::string*>(field()) = std::string(text, length);
        return value_done();
    }
    bool StartObject() {
        if (skip_.start()) return true;
        switch (want()) {
            case Want::Manifest: return open(Frame::Kind::Manifest, MANIFEST, &manifest_, "the manifest");
            case Want::Launcher: return open(Frame::Kind::Launcher, LAUNCHER, field(), "`launcher`");
            case Want::BinOrNull: {
                auto& bin = *static_cast<std::optional<Bin>*>(field());
                bin.emplace();
                return open(Frame::Kind::Bin, BIN, &*bin, member_name());
            }
            case Want::Platforms: return open(Frame::Kind::Platforms, {}, field(), "`platforms`");
            case Want::Entry: {
                auto& list = *static_cast<std::vector<Entry>*>(top().target);
                list.emplace_back();
                return open(Frame::Kind::Entry, ENTRY, &list.back(), "an item of " + top().name);
            }
            default: return wrong("an object");
        }
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (skip_.inside()) return true;
        std::string_view key(text, length);
        Frame& frame = top();
        if (frame.kind == Frame::Kind::Platforms) {
            platform_ = std::string(key);
            return true;
        }
        for (std::size_t i = 0; i < frame.members.size(); ++i) {
            if (frame.members[i].name != key) continue;
            if ((frame.seen & (1u << i)) != 0) return fail("duplicate field `" + std::string(key) + "`");
            frame.seen |= 1u << i;
            frame.member = static_cast<int>(i);
            return true;
        }
        skip_.skip_next();  // not ours: its value is skipped whatever it is
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        if (skip_.end()) return true;
        const Frame& frame = top();
        for (std::size_t i = 0; i < frame.members.size(); ++i) {
            if (frame.members[i].required && (frame.seen & (1u << i)) == 0)
                return fail("missing field `" + std::string(frame.members[i].name) + "`");
        }
        stack_.pop_back();
        return value_done();
    }
    bool StartArray() {
        if (skip_.start()) return true;
        if (want() != Want::Entries) return wrong("an array");
        auto* list = top().kind == Frame::Kind::Platforms
                         ? &static_cast<std::map<std::string, std::vector<Entry>>*>(top().target)->operator[](platform_)
                         : static_cast<std::vector<Entry>*>(field());
        list->clear();  // a platform named twice: the later list wins, as in any map
        std::string name = top().kind == Frame::Kind::Platforms ? "`platforms." + platform_ + "`" : "`files`";
        stack_.push_back({Frame::Kind::Entries, {}, list, name});
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        if (skip_.end()) return true;
        stack_.pop_back();
        return value_done();
    }

private:
    Frame& top() { return stack_.back(); }

    Want want() {
        const Frame& frame = stack_.back();
        switch (frame.kind) {
            case Frame::Kind::Root: return Want::Manifest;
            case Frame::Kind::Platforms: return Want::Entries;
            case Frame::Kind::Entries: return Want::Entry;
            default: return frame.members[static_cast<std::size_t>(frame.member)].want;
        }
    }

    std::string member_name() {
        const Frame& frame = top();
        if (frame.kind == Frame::Kind::Root) return frame.name;
        if (frame.kind == Frame::Kind::Entries) return "an item of " + frame.name;
        if (frame.kind == Frame::Kind::Platforms) return "`platforms." + platform_ + "`";
        return "`" + std::string(frame.members[static_cast<std::size_t>(frame.member)].name) + "`";
    }

    // The field that the current member fills.
    void* field() {
        Frame& frame = top();
        std::string_view name = frame.members[static_cast<std::size_t>(frame.member)].name;
        switch (frame.kind) {
            case Frame::Kind::Manifest: {
                auto& m = *static_cast<Manifest*>(frame.target);
                if (name == "format") return &m.format;
                if (name == "version") return &m.version;
                if (name == "notes") return &m.notes;
                if (name == "launcher") return &m.launcher;
                if (name == "platforms") return &m.platforms;
                return &m.files;
            }
            case Frame::Kind::Launcher: {
                auto& l = *static_cast<LauncherRelease*>(frame.target);
                if (name == "version") return &l.version;
                return name == "windows" ? &l.windows : &l.linux;
            }
            case Frame::Kind::Bin: {
                auto& b = *static_cast<Bin*>(frame.target);
                return name == "sha256" ? static_cast<void*>(&b.sha256) : &b.size;
            }
            default: {
                auto& e = *static_cast<Entry*>(frame.target);
                if (name == "path") return &e.path;
                if (name == "sha256") return &e.sha256;
                if (name == "size") return &e.size;
                return &e.exec;
            }
        }
    }

    bool open(Frame::Kind kind, std::span<const Member> members, void* target, std::string name) {
        stack_.push_back({kind, members, target, std::move(name)});
        return true;
    }

    bool value_done() {
        top().member = -1;
        return true;
    }

    bool set_null() {
        static_cast<std::optional<Bin>*>(field())->reset();
        return value_done();
    }

    bool set_bool(bool b) {
        *static_cast<bool*>(field()) = b;
        return value_done();
    }

    bool number(std::string_view text) {
        Want w = want();
        if (w != Want::U32 && w != Want::U64) return wrong("a number");
        if (text.find_first_of(".eE") != std::string_view::npos)
            return fail("expected an integer for " + member_name() + ", found a fraction or an exponent");
        bool negative = text.front() == '-';
        if (negative) text.remove_prefix(1);
        std::optional<std::uint64_t> value = parse_decimal(text);
        if (negative && value != 0u) return fail("expected a non-negative integer for " + member_name() + ", found a negative one");
        std::uint64_t limit = w == Want::U32 ? UINT32_MAX : UINT64_MAX;
        if (!value || *value > limit)
            return fail("the integer for " + member_name() + " is out of range (at most " + std::to_string(limit) + ")");
        if (w == Want::U32) {
            *static_cast<std::uint32_t*>(field()) = static_cast<std::uint32_t>(*value);
        } else {
            *static_cast<std::uint64_t*>(field()) = *value;
        }
        return value_done();
    }

    bool wrong(std::string_view found) {
        return fail("expected " + std::string(describe(want())) + " for " + member_name() + ", found " +
                    std::string(found));
    }

    bool fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }


    Manifest& manifest_;
    std::vector<Frame> stack_;
    std::string platform_;  // the member of "platforms" whose list comes next
    std::string reason_;
    JsonSkip skip_;  // unknown members' values
};

std::string syntax_reason(rapidjson::ParseErrorCode code) {
    using namespace rapidjson;
    switch (code) {
        case kParseErrorDocumentEmpty: return "expected a JSON value, found the end of the document";
        case kParseErrorDocumentRootNotSingular: return "expected the end of the document after the value";
        case kParseErrorValueInvalid: return "expected a JSON value";
        case kParseErrorObjectMissName: return "expected a member name in double quotes";
        case kParseErrorObjectMissColon: return "expected `:` after a member name";
        case kParseErrorObjectMissCommaOrCurlyBracket: return "expected `,` or `}` in an object";
        case kParseErrorArrayMissCommaOrSquareBracket: return "expected `,` or `]` in an array";
        case kParseErrorStringUnicodeEscapeInvalidHex: return "expected four hexadecimal digits after \\u";
        case kParseErrorStringUnicodeSurrogateInvalid: return "invalid surrogate pair in a \\u escape";
        case kParseErrorStringEscapeInvalid: return "invalid escape or unescaped control character in a string";
        case kParseErrorStringMissQuotationMark: return "expected `\"` to end a string";
        case kParseErrorStringInvalidEncoding: return "invalid UTF-8 in a string";
        case kParseErrorNumberTooBig: return "number too big";
        case kParseErrorNumberMissFraction: return "expected digits after the decimal point";
        case kParseErrorNumberMissExponent: return "expected digits in the exponent";
        default: return GetParseError_En(code);
    }
}

// Line and column (from 1, in bytes) of an offset. The reader stops on the character
// that shows the fault: a missing member at its object's closing brace, a duplicate
// right after its name.
std::string position(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view json) {
    Manifest manifest;
    Handler handler(manifest);
    rapidjson::Reader reader;
    // The bytes as they are: a byte-order mark is not white space, so a document that
    // starts with one is unreadable (RapidJSON's encoded stream would skip it).
    rapidjson::MemoryStream stream(json.data(), json.size());
    // Iterative: a hostile nesting depth cannot exhaust the stack. Numbers as text: we
    // tell integers from fractions and check ranges ourselves.
    constexpr unsigned FLAGS = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::ParseResult result = reader.Parse<FLAGS>(stream, handler);
    if (result.IsError()) {
        std::string reason = result.Code() == rapidjson::kParseErrorTermination ? handler.reason()
                                                                                : syntax_reason(result.Code());
        return Error{reason + position(json, result.Offset())};
    }
    return manifest;
}

}  // namespace update
