// A typed reader over RapidJSON's SAX interface: it fills the records as the events
// arrive and builds no tree of the document, so a 64 MiB manifest costs little more
// than its records. It checks every rule of the format as it goes and stops at the
// first fault, whose position it reports.
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <variant>

#include "update/json_skip.h"
#include "update/release.h"
#include "update/digits.h"

namespace update {
namespace {

using PlatformLists = std::map<std::string, std::vector<Entry>>;

// An item of a list of entries: a new Entry at the list's end takes it.
struct ListItem {
    std::vector<Entry>* list;
};

// Where the next value goes, typed: what a value must be follows from the type of the
// field it fills, so a table and the records cannot disagree.
using Slot = std::variant<std::monostate, std::uint32_t*, std::uint64_t*, std::string*, Digest*, bool*, Manifest*,
                          LauncherRelease*, std::optional<Bin>*, std::optional<ObjectRef>*, PlatformLists*,
                          std::vector<Entry>*, ListItem>;

// A member of a record R: its name, the field that its value fills, and whether it must
// be given.
template <class R>
struct Member {
    std::string_view name;
    std::variant<std::uint32_t R::*, std::uint64_t R::*, std::string R::*, Digest R::*, bool R::*, LauncherRelease R::*,
                 std::optional<Bin> R::*, std::optional<ObjectRef> R::*, PlatformLists R::*, std::vector<Entry> R::*>
        field;
    bool required;
};

constexpr std::array<Member<Manifest>, 6> MANIFEST = {{{"format", &Manifest::format, true},
                                                       {"version", &Manifest::version, true},
                                                       {"notes", &Manifest::notes, false},
                                                       {"launcher", &Manifest::launcher, true},
                                                       {"platforms", &Manifest::platforms, true},
                                                       {"files", &Manifest::files, true}}};
constexpr std::array<Member<LauncherRelease>, 3> LAUNCHER = {{{"version", &LauncherRelease::version, true},
                                                              {"windows", &LauncherRelease::windows, false},
                                                              {"linux", &LauncherRelease::linux, false}}};
constexpr std::array<Member<Bin>, 2> BIN = {{{"sha256", &Bin::sha256, true}, {"size", &Bin::size, true}}};
constexpr std::array<Member<Entry>, 6> ENTRY = {{{"path", &Entry::path, true},
                                                 {"sha256", &Entry::sha256, true},
                                                 {"size", &Entry::size, true},
                                                 {"exec", &Entry::exec, false},
                                                 {"chunks", &Entry::chunks, false},
                                                 {"zstd", &Entry::zstd, false}}};
// A launcher's Bin has no "chunks" of its own: there it is skipped as any unknown member.
constexpr std::array<Member<ObjectRef>, 2> OBJECT_REF = {
    {{"sha256", &ObjectRef::sha256, true}, {"size", &ObjectRef::size, true}}};

// The members of each record.
std::span<const Member<Manifest>> members(const Manifest&) { return MANIFEST; }
std::span<const Member<LauncherRelease>> members(const LauncherRelease&) { return LAUNCHER; }
std::span<const Member<Bin>> members(const Bin&) { return BIN; }
std::span<const Member<Entry>> members(const Entry&) { return ENTRY; }
std::span<const Member<ObjectRef>> members(const ObjectRef&) { return OBJECT_REF; }

// The record that an open object fills.
using Record = std::variant<Manifest*, LauncherRelease*, Bin*, Entry*, ObjectRef*>;

// What a slot takes, for messages.
struct Describe {
    std::string_view operator()(std::uint32_t*) const { return "an integer"; }
    std::string_view operator()(std::uint64_t*) const { return "an integer"; }
    std::string_view operator()(std::string*) const { return "a string"; }
    std::string_view operator()(Digest*) const { return "a string"; }
    std::string_view operator()(bool*) const { return "true or false"; }
    std::string_view operator()(std::optional<Bin>*) const { return "an object or null"; }
    std::string_view operator()(std::vector<Entry>*) const { return "an array"; }
    template <class Other>
    std::string_view operator()(const Other&) const {
        return "an object";
    }
};

// One object or array of the document that has begun and not yet ended.
struct OpenValue {
    enum class Kind { Root, Object, Platforms, Entries } kind;
    std::string name;                    // for messages, of a Root or an Entries value: "`files`", "the manifest"
    Slot next = {};                      // where the next value goes
    Record record = {};                  // what an Object value fills
    PlatformLists* platforms = nullptr;  // what a Platforms value fills
    std::string_view member = {};        // the member of an Object value whose value comes next
    unsigned seen = 0;                   // bit i: the record's member i was given
};

class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
public:
    // objects: at least as many as the document's objects that are items of a list;
    // the file list reserves room for them, so that it is never copied as it grows.
    Handler(Manifest& manifest, std::size_t objects) : files_(&manifest.files), objects_(objects) {
        stack_.push_back({OpenValue::Kind::Root, "the manifest", &manifest});
    }

    const std::string& reason() const { return reason_; }

    bool Null() {
        if (skip_.scalar()) return true;
        auto* bin = slot<std::optional<Bin>>();
        if (bin == nullptr) return wrong("null");
        bin->reset();
        return true;
    }
    bool Bool(bool b) {
        if (skip_.scalar()) return true;
        bool* field = slot<bool>();
        if (field == nullptr) return wrong("a boolean");
        *field = b;
        return true;
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return skip_.scalar() || number(std::string_view(text, length));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (skip_.scalar()) return true;
        if (Digest* digest = slot<Digest>()) {
            *digest = Digest::of_hex(std::string_view(text, length));
            // An entry's or a Bin's digest is judged later, by rules with messages of
            // their own; nothing else judges an index's, which would otherwise fail
            // only when a launcher asks the site for an object of no name.
            if (!digest->known && std::holds_alternative<ObjectRef*>(top().record))
                return fail("expected 64 lower-case hexadecimal digits for " + member_name());
            return true;
        }
        std::string* field = slot<std::string>();
        if (field == nullptr) return wrong("a string");
        field->assign(text, length);
        return true;
    }
    bool StartObject() {
        if (skip_.start()) return true;
        if (Manifest* m = slot<Manifest>()) return open(*m);
        if (LauncherRelease* l = slot<LauncherRelease>()) return open(*l);
        if (auto* bin = slot<std::optional<Bin>>()) return open(bin->emplace());
        if (auto* ref = slot<std::optional<ObjectRef>>()) return open(ref->emplace());
        if (PlatformLists* p = slot<PlatformLists>()) {
            OpenValue current{OpenValue::Kind::Platforms, "`platforms`", {}};
            current.platforms = p;
            stack_.push_back(std::move(current));
            return true;
        }
        if (auto* item = std::get_if<ListItem>(&top().next)) {
            return open(item->list->emplace_back());
        }
        return wrong("an object");
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (skip_.inside()) return true;
        std::string_view key(text, length);
        OpenValue& current = top();
        if (current.kind == OpenValue::Kind::Platforms) {
            platform_ = std::string(key);
            current.next = &(*current.platforms)[platform_];
            return true;
        }
        return std::visit([&](auto* record) { return member_key(current, *record, key); }, current.record);
    }
    bool EndObject(rapidjson::SizeType) {
        if (skip_.end()) return true;
        const OpenValue& current = top();
        if (current.kind == OpenValue::Kind::Object) {
            std::string_view missing =
                std::visit([&](auto* record) { return first_missing(members(*record), current.seen); }, current.record);
            if (!missing.empty()) return fail("missing field `" + std::string(missing) + "`");
        }
        stack_.pop_back();
        return true;
    }
    bool StartArray() {
        if (skip_.start()) return true;
        std::vector<Entry>* list = slot<std::vector<Entry>>();
        if (list == nullptr) return wrong("an array");
        list->clear();  // a platform named twice: the later list wins, as in any map
        if (list == files_) list->reserve(objects_);
        stack_.push_back({OpenValue::Kind::Entries, member_name(), ListItem{list}});
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        if (skip_.end()) return true;
        stack_.pop_back();
        return true;
    }

private:
    OpenValue& top() { return stack_.back(); }

    // The field of type T that the next value fills; null when the next value goes
    // elsewhere.
    template <class T>
    T* slot() {
        T** field = std::get_if<T*>(&top().next);
        return field == nullptr ? nullptr : *field;
    }

    std::string member_name() {
        const OpenValue& current = top();
        switch (current.kind) {
            case OpenValue::Kind::Root: return current.name;
            case OpenValue::Kind::Entries: return "an item of " + current.name;
            case OpenValue::Kind::Platforms: return "`platforms." + platform_ + "`";
            case OpenValue::Kind::Object: break;
        }
        return "`" + std::string(current.member) + "`";
    }

    // Opens the object that fills record. Its messages name its members, so it needs
    // no name of its own (and an entry's object costs no text).
    template <class R>
    bool open(R& record) {
        stack_.push_back({OpenValue::Kind::Object, {}, {}, &record});
        return true;
    }

    // The member key of record: its field takes the next value. A key that is no
    // member's is skipped with its value, whatever it is.
    template <class R>
    bool member_key(OpenValue& current, R& record, std::string_view key) {
        std::span<const Member<R>> table = members(record);
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].name != key) continue;
            if ((current.seen & (1u << i)) != 0) return fail("duplicate field `" + std::string(key) + "`");
            current.seen |= 1u << i;
            current.member = table[i].name;
            current.next = std::visit([&](auto field) -> Slot { return &(record.*field); }, table[i].field);
            return true;
        }
        skip_.skip_next();
        return true;
    }

    // The first required member of table that seen does not have; empty when none.
    template <class R>
    static std::string_view first_missing(std::span<const Member<R>> table, unsigned seen) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].required && (seen & (1u << i)) == 0) return table[i].name;
        }
        return {};
    }

    bool number(std::string_view text) {
        std::uint32_t* u32 = slot<std::uint32_t>();
        std::uint64_t* u64 = slot<std::uint64_t>();
        if (u32 == nullptr && u64 == nullptr) return wrong("a number");
        if (text.find_first_of(".eE") != std::string_view::npos)
            return fail("expected an integer for " + member_name() + ", found a fraction or an exponent");
        bool negative = text.front() == '-';
        if (negative) text.remove_prefix(1);
        std::optional<std::uint64_t> value = parse_decimal(text);
        if (negative && value != 0u)
            return fail("expected a non-negative integer for " + member_name() + ", found a negative one");
        std::uint64_t limit = u32 != nullptr ? UINT32_MAX : UINT64_MAX;
        if (!value || *value > limit)
            return fail("the integer for " + member_name() + " is out of range (at most " + std::to_string(limit) +
                        ")");
        if (u32 != nullptr) {
            *u32 = static_cast<std::uint32_t>(*value);
        } else {
            *u64 = *value;
        }
        return true;
    }

    bool wrong(std::string_view found) {
        return fail("expected " + std::string(std::visit(Describe{}, top().next)) + " for " + member_name() +
                    ", found " + std::string(found));
    }

    bool fail(std::string reason) {
        reason_ = std::move(reason);
        return false;
    }

    std::vector<Entry>* files_;
    std::size_t objects_;
    std::vector<OpenValue> stack_;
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

// The document's bytes as they are, for the reader: a byte-order mark is not white
// space, so a document that starts with one is unreadable (RapidJSON's encoded stream
// would skip it). With spent, the text behind the reader is given up a mebibyte at a
// time, its lines counted first for the position of a later fault.
class TextStream {
public:
    using Ch = char;
    TextStream(std::string_view text, const Spent& spent)
        : text_(text), spent_(spent), mark_(spent ? std::min(STEP, text.size()) : text.size() + 1) {}

    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    char Take() {
        if (at_ == mark_) give_up_behind();
        return at_ < text_.size() ? text_[at_++] : '\0';
    }
    std::size_t Tell() const { return at_; }
    // Not used by a reader.
    char* PutBegin() { return nullptr; }
    void Put(char) {}
    void Flush() {}
    std::size_t PutEnd(char*) { return 0; }

    // Line and column (from 1, in bytes) of an offset no further back than the start of
    // the character that the reader took last.
    std::string position(std::size_t offset) {
        count_lines_to(std::min(offset, text_.size()));
        return " at line " + std::to_string(lines_ + 1) + " column " + std::to_string(offset - line_start_ + 1);
    }

private:
    static constexpr std::size_t STEP = std::size_t{1} << 20;

    void give_up_behind() {
        // A fault is told at the first byte of the character that shows it, which the
        // reader may have passed by up to three bytes of a UTF-8 sequence.
        const std::size_t behind = at_ - std::min<std::size_t>(at_, 4);
        count_lines_to(behind);
        spent_(behind);
        mark_ = std::min(at_ + STEP, text_.size() + 1);
    }
    void count_lines_to(std::size_t end) {
        for (; counted_ < end; ++counted_) {
            if (text_[counted_] == '\n') {
                ++lines_;
                line_start_ = counted_ + 1;
            }
        }
    }

    std::string_view text_;
    const Spent& spent_;
    std::size_t at_ = 0;
    std::size_t mark_;                                      // where the text behind is given up next
    std::size_t counted_ = 0, lines_ = 0, line_start_ = 0;  // the lines before counted_
};

// At least as many as the objects of json that are items of a list: every "{" but one
// that opens a member's value (after a ":", white space aside). An entry's "chunks" and
// "zstd" are such values, so the file list does not reserve room for a second entry per file.
std::size_t list_items_bound(std::string_view json) {
    std::size_t count = 0;
    for (std::size_t at = json.find('{'); at != std::string_view::npos; at = json.find('{', at + 1)) {
        std::size_t before = at;
        while (before > 0 && (json[before - 1] == ' ' || json[before - 1] == '\n' || json[before - 1] == '\r' ||
                              json[before - 1] == '\t')) {
            --before;
        }
        if (before == 0 || json[before - 1] != ':') ++count;
    }
    return count;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view json, const Spent& spent) {
    Manifest manifest;
    Handler handler(manifest, list_items_bound(json));
    rapidjson::Reader reader;
    TextStream stream(json, spent);
    // Iterative: a hostile nesting depth cannot exhaust the stack. Numbers as text: we
    // tell integers from fractions and check ranges ourselves.
    constexpr unsigned FLAGS =
        rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::ParseResult result = reader.Parse<FLAGS>(stream, handler);
    if (result.IsError()) {
        std::string reason =
            result.Code() == rapidjson::kParseErrorTermination ? handler.reason() : syntax_reason(result.Code());
        // The reader stops on the character that shows the fault: a missing member at
        // its object's closing brace, a duplicate right after its name.
        return Error{reason + stream.position(result.Offset())};
    }
    return manifest;
}

}  // namespace update
