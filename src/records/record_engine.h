/*
 * Converts structs to and from JSON through per-type tables. make_field turns a member into a row
 * of function pointers that call the Codec of the member's type; the record algorithms walk those
 * rows, and since a record has a Codec too, nested records, lists and optionals recurse along the
 * same path. A table is built on first use and is constant afterwards. Reads start from a
 * value-initialized record, mark the fields met in a bit mask when the input is an object, and
 * then look for required ones left out.
 */
#pragma once
// One engine for every record: a record is a table of fields (key, presence,
// member), and reading from text, from a parsed value or from a value taken
// over, and writing compact text, indented text or a value, all run from that
// table. Record .cpp files hold only their tables.
//
// Defaulted fields take their default from the struct's member initializer, so
// a record's initializers of defaulted fields are its read defaults.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_core.h"
#include "records/json_reader.h"

namespace vantrel::records {

// Presence governs a key or array position that is absent. A null that is there goes to the
// field's Codec, so a defaulted int64_t given null is handed to the integer reader and does not
// take its default.
enum class Presence : uint8_t {
    required,      // absent: "missing field"
    optional,      // absent or null: none; its array position must be there
    optional_tail, // optional, and may be left off the end of the array form
    defaulted,     // absent: the default; may be left off the end of the array form
};

// One row of a table. Plain function pointers hide the member's type, so rows for different member
// types fit in one vector. key is a view and must outlive the table, as a string literal does.
template <class R>
struct FieldDesc {
    std::string_view key;
    Presence presence;
    void (*read_text)(JsonTextReader&, R&);
    void (*read_value)(const nlohmann::json&, R&);
    void (*read_owned)(nlohmann::json&, R&);
    void (*write_compact)(std::string&, const R&);
    void (*write_pretty)(std::string&, const R&, int level);
    nlohmann::json (*to_value)(const R&);

    bool required() const { return presence == Presence::required; }
    // Plain optional is left out, since its position in the array form has to be filled, if only
    // with null.
    bool tail_default() const { return presence == Presence::optional_tail || presence == Presence::defaulted; }
};

template <class R>
struct RecordTable {
    // Builds the message texts and key prefixes once, so that writers just append them. For
    // LinkSubtitleSegment length_expecting becomes "struct LinkSubtitleSegment with 3 elements".
    // record_name is kept as a view and must outlive the table.
    RecordTable(std::string_view record_name, std::vector<FieldDesc<R>> f) : name(record_name), fields(std::move(f)) {
        expecting = "struct " + std::string(name);
        length_expecting =
            expecting + " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
        for (const auto& d : fields) {
            // The first key carries the opening brace and later ones a comma: start_ms gives
            // {"start_ms": and end_ms gives ,"end_ms": so the compact writer places no separators
            // itself.
            compact_keys.push_back((compact_keys.empty() ? "{" : ",") + json_string(d.key) + ":");
            pretty_keys.push_back(json_string(d.key) + ": ");
        }
    }
    // Position of the field, or fields.size() for a key that names none.
    size_t field_id(std::string_view key, size_t hint = 0) const {
        // The text reader passes the position after the last known key, so keys in declared order
        // are each found with one comparison. A wrong or past-the-end hint just falls through to
        // the scan.
        if (hint < fields.size() && fields[hint].key == key) return hint;
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].key == key) return i;
        return fields.size();
    }

    std::string_view name;
    std::vector<FieldDesc<R>> fields;
    std::string expecting;                 // "struct X"
    std::string length_expecting;          // "struct X with N elements"
    std::vector<std::string> compact_keys; // each with what comes before it: "{" or ","
    std::vector<std::string> pretty_keys;
};

// Each record's .cpp defines its table, most through VANTREL_RECORD_FIELDS.
template <class R>
const RecordTable<R>& record_table();
// Set to true by VANTREL_RECORD_TABLE, which switches on the record Codec. A struct left at false
// and without a Codec of its own does not compile as a field.
template <class R>
inline constexpr bool is_record_v = false;
// VANTREL_RECORD_FIELDS calls this from the initializer of a function-local static, so the table
// is built on first use, and once even when threads race to it.
template <class R>
std::vector<FieldDesc<R>> record_fields();

// Defines a record's table, named `name` in messages, from the function body
// that follows, which returns the fields in their order:
//   VANTREL_RECORD_FIELDS(Project, "Project") { return {field<&Project::id>("id"), ...}; }
#define VANTREL_RECORD_FIELDS(Type, name)                                                                              \
    template <>                                                                                                        \
    std::vector<FieldDesc<Type>> record_fields<Type>();                                                                \
    template <>                                                                                                        \
    const RecordTable<Type>& record_table<Type>() {                                                                    \
        static const RecordTable<Type> t{name, record_fields<Type>()};                                                 \
        return t;                                                                                                      \
    }                                                                                                                  \
    template <>                                                                                                        \
    std::vector<FieldDesc<Type>> record_fields<Type>()

// Forward declarations are enough, because a table declaration uses the type just as a template
// argument. The engine thus needs none of the record headers.
struct Project;
struct AssetTags;
struct Asset;
struct MusicAsset;
struct ShotGroup;
struct ShotAssetLink;
struct TitlePreset;
struct PlanVideoSegment;
struct CombinationPlanShot;
struct CombinationPlanItem;
struct GlobalSettings;
struct CombinationRuleConfig;
struct AssetMutexRule;
struct AssetBindingRule;
struct ProjectSnapshot;
struct MixConfigExport;

// Declares a record's table (defined in its .cpp); written inside namespace
// vantrel::records, before the record is first read or written.
#define VANTREL_RECORD_TABLE(Type)                                                                                     \
    template <>                                                                                                        \
    const RecordTable<Type>& record_table<Type>();                                                                     \
    template <>                                                                                                        \
    inline constexpr bool is_record_v<Type> = true;
// A specialization has to be declared before code that would otherwise instantiate the primary
// template. Records not listed here, such as those of link_extract.h, make the same declaration in
// their own header.
VANTREL_RECORD_TABLE(Project)
VANTREL_RECORD_TABLE(AssetTags)
VANTREL_RECORD_TABLE(Asset)
VANTREL_RECORD_TABLE(MusicAsset)
VANTREL_RECORD_TABLE(ShotGroup)
VANTREL_RECORD_TABLE(ShotAssetLink)
VANTREL_RECORD_TABLE(TitlePreset)
VANTREL_RECORD_TABLE(PlanVideoSegment)
VANTREL_RECORD_TABLE(CombinationPlanShot)
VANTREL_RECORD_TABLE(CombinationPlanItem)
VANTREL_RECORD_TABLE(GlobalSettings)
VANTREL_RECORD_TABLE(CombinationRuleConfig)
VANTREL_RECORD_TABLE(AssetMutexRule)
VANTREL_RECORD_TABLE(AssetBindingRule)
VANTREL_RECORD_TABLE(ProjectSnapshot)
VANTREL_RECORD_TABLE(MixConfigExport)

// ---- codecs: how one field type reads and writes ----

template <class V, class Enable = void>
struct Codec;

// Builds a codec from three functions given as template arguments: a reader method, a value reader
// and a writer. Scalars have nothing to move, so read_owned equals read_value, and they take no
// line breaks, so the indent level is ignored. Each specialization adds its own to_value.
template <class V, V (JsonTextReader::*Text)(), V (*Value)(const nlohmann::json&), void (*Write)(std::string&, V)>
struct ScalarCodec {
    static V read_text(JsonTextReader& r) { return (r.*Text)(); }
    static V read_value(const nlohmann::json& v) { return Value(v); }
    static V read_owned(nlohmann::json& v) { return Value(v); }
    static void write_compact(std::string& o, const V& x) { Write(o, x); }
    static void write_pretty(std::string& o, const V& x, int) { Write(o, x); }
};

inline void append_bool(std::string& o, bool b) { o += b ? "true" : "false"; }
// ScalarCodec's Write parameter demands exactly a uint32_t signature; append_u64 could not be
// passed there, as function pointers of different types do not convert.
inline void append_u32(std::string& o, uint32_t v) { append_u64(o, v); }

template <>
struct Codec<int64_t> : ScalarCodec<int64_t, &JsonTextReader::read_i64, &read_i64_value, &append_i64> {
    static nlohmann::json to_value(int64_t x) { return x; }
};
template <>
struct Codec<uint32_t> : ScalarCodec<uint32_t, &JsonTextReader::read_u32, &read_u32_value, &append_u32> {
    static nlohmann::json to_value(uint32_t x) { return x; }
};
template <>
struct Codec<uint64_t> : ScalarCodec<uint64_t, &JsonTextReader::read_u64, &read_u64_value, &append_u64> {
    static nlohmann::json to_value(uint64_t x) { return x; }
};
template <>
struct Codec<bool> : ScalarCodec<bool, &JsonTextReader::read_bool, &read_bool_value, &append_bool> {
    static nlohmann::json to_value(bool x) { return x; }
};
template <>
struct Codec<double> : ScalarCodec<double, &JsonTextReader::read_f64, &read_f64_value, &append_f64> {
    static nlohmann::json to_value(double x) {
        // JSON has no NaN or infinity, so such a number becomes null.
        if (!std::isfinite(x)) return nullptr;
        return x;
    }
};

template <>
struct Codec<std::string> {
    static std::string read_text(JsonTextReader& r) { return r.read_string(); }
    static std::string read_value(const nlohmann::json& v) { return read_string_value(v); }
    static std::string read_owned(nlohmann::json& v) {
        // Checked before get_ref, which would raise nlohmann's own type_error for a non-string.
        if (!v.is_string()) throw_invalid_type(v, kExpectString);
        // Moved, not copied: v stays a string, but with unspecified content.
        return std::move(v.get_ref<std::string&>());
    }
    static void write_compact(std::string& o, const std::string& s) { write_json_string(o, s); }
    static void write_pretty(std::string& o, const std::string& s, int) { write_json_string(o, s); }
    static nlohmann::json to_value(const std::string& s) { return s; }
};

// A free JSON value, held as it came (objects key-sorted).
template <>
struct Codec<nlohmann::json> {
    static nlohmann::json read_text(JsonTextReader& r) { return r.read_value(); }
    static nlohmann::json read_value(const nlohmann::json& v) { return v; }
    // Takes over the whole subtree and leaves null in its place.
    static nlohmann::json read_owned(nlohmann::json& v) { return std::move(v); }
    static void write_compact(std::string& o, const nlohmann::json& v) { append_value_compact(o, v); }
    static void write_pretty(std::string& o, const nlohmann::json& v, int level) { append_value_pretty(o, v, level); }
    static nlohmann::json to_value(const nlohmann::json& v) { return v; }
};

// Handles a null that is present. An absent key reaches no codec: the record reader leaves the
// member as it was initialized. None is written as null, so the key stays in the output.
template <class X>
struct Codec<std::optional<X>> {
    using C = Codec<X>;
    static std::optional<X> read_text(JsonTextReader& r) {
        if (r.take_null()) return std::nullopt;
        return C::read_text(r);
    }
    static std::optional<X> read_value(const nlohmann::json& v) {
        if (v.is_null()) return std::nullopt;
        return C::read_value(v);
    }
    static std::optional<X> read_owned(nlohmann::json& v) {
        if (v.is_null()) return std::nullopt;
        return C::read_owned(v);
    }
    static void write_compact(std::string& o, const std::optional<X>& x) {
        if (x) C::write_compact(o, *x);
        else o += "null";
    }
    static void write_pretty(std::string& o, const std::optional<X>& x, int level) {
        if (x) C::write_pretty(o, *x, level);
        else o += "null";
    }
    static nlohmann::json to_value(const std::optional<X>& x) { return x ? C::to_value(*x) : nlohmann::json(); }
};

template <class X>
struct Codec<std::vector<X>> {
    using C = Codec<X>;
    static std::vector<X> read_text(JsonTextReader& r) {
        // Peeked first, so that anything but an array is reported as a type error that expects a
        // sequence.
        if (r.peek() != '[') r.invalid_type(kExpectSequence);
        r.begin_array();
        std::vector<X> out;
        bool first = true;
        while (r.next_element(first)) out.push_back(C::read_text(r));
        r.close_array();
        return out;
    }
    static std::vector<X> read_value(const nlohmann::json& v) {
        if (!v.is_array()) throw_invalid_type(v, kExpectSequence);
        std::vector<X> out;
        // The element count is known here, unlike in the text read, so one allocation is enough.
        out.reserve(v.size());
        for (const nlohmann::json& e : v) out.push_back(C::read_value(e));
        return out;
    }
    static std::vector<X> read_owned(nlohmann::json& v) {
        if (!v.is_array()) throw_invalid_type(v, kExpectSequence);
        std::vector<X> out;
        out.reserve(v.size());
        // Elements give up their texts one at a time: if a later one throws, those before it have
        // already been emptied.
        for (nlohmann::json& e : v) out.push_back(C::read_owned(e));
        return out;
    }
    static void write_compact(std::string& o, const std::vector<X>& xs) {
        o += '[';
        for (size_t i = 0; i < xs.size(); ++i) {
            if (i) o += ',';
            C::write_compact(o, xs[i]);
        }
        o += ']';
    }
    static void write_pretty(std::string& o, const std::vector<X>& xs, int level) {
        // An empty list is kept on one line, where the general path would put a line break between
        // the brackets.
        if (xs.empty()) {
            o += "[]";
            return;
        }
        o += '[';
        for (size_t i = 0; i < xs.size(); ++i) {
            if (i) o += ',';
            // Each element starts a line one level in; the closing bracket goes back to the level
            // of the line that holds the opening one.
            append_newline_indent(o, level + 1);
            C::write_pretty(o, xs[i], level + 1);
        }
        append_newline_indent(o, level);
        o += ']';
    }
    static nlohmann::json to_value(const std::vector<X>& xs) {
        nlohmann::json a = nlohmann::json::array();
        for (const X& x : xs) a.push_back(C::to_value(x));
        return a;
    }
};

// ---- the record algorithms ----

template <class R>
[[noreturn]] void fail_missing_text(JsonTextReader& r, const RecordTable<R>& t, size_t i) {
    // Fails through the reader, where the value form throws ReadError directly.
    r.fail(missing_field_message(t.fields[i].key));
}

// The first required field not seen, in declared order; fields.size() if none.
template <class R>
size_t first_missing(const RecordTable<R>& t, uint64_t seen) {
    // Bit i of seen stands for field i. If start_ms and text of a LinkSubtitleSegment were read,
    // seen is binary 101, so 1 is returned and end_ms is named as missing. Fields that are not
    // required are passed over.
    for (size_t i = 0; i < t.fields.size(); ++i)
        if (!(seen >> i & 1) && t.fields[i].required()) return i;
    return t.fields.size();
}

// The invalid-length position when an array form ends after `n` elements, or
// fields.size() when the fields from n on all have defaults.
template <class R>
size_t short_array_position(const RecordTable<R>& t, size_t n) {
    // The result can lie beyond n: if an array ends after 2 elements, field 2 is defaulted and
    // field 3 required, it is 3. A LinkCopyResult array of 5 elements gives 5, because
    // subtitle_language is optional but not optional_tail.
    for (size_t i = n; i < t.fields.size(); ++i)
        if (!t.fields[i].tail_default()) return i;
    return t.fields.size();
}

// Reads one record at the reader's position, either as an object or as an array of the fields in
// declared order, and leaves what follows it to the caller.
template <class R>
R read_record_text(JsonTextReader& r) {
    const RecordTable<R>& t = record_table<R>();
    const size_t n = t.fields.size();
    // Value-initialized so that member initializers apply; an absent optional or defaulted field
    // keeps what it gets here.
    R rec{};
    int c = r.peek();
    if (c == '{') {
        r.begin_object();
        // One bit per field, so a record read from an object can have at most 64 fields.
        uint64_t seen = 0;
        bool first = true;
        size_t hint = 0;
        std::string_view key;
        while (r.next_key(first, key)) {
            size_t id = t.field_id(key, hint);
            // An unknown key is skipped with its value, so extra members do not fail the read. It
            // sets no bit, so it may even repeat, and it leaves hint on the next expected field.
            if (id == n) {
                r.read_colon();
                r.skip_value();
                continue;
            }
            // Checked before the value is read, so a repeated key fails instead of replacing the
            // first value.
            if (seen >> id & 1) r.fail(duplicate_field_message(t.fields[id].key));
            r.read_colon();
            t.fields[id].read_text(r, rec);
            seen |= uint64_t{1} << id;
            hint = id + 1;
        }
        r.close_object();
        // Looked for after the whole object, since keys may come in any order. Of several missing
        // fields the first declared is named.
        size_t missing = first_missing(t, seen);
        if (missing != n) fail_missing_text(r, t, missing);
    } else if (c == '[') {
        r.begin_array();
        bool first = true;
        for (size_t i = 0; i < n; ++i) {
            if (!r.next_element(first)) {
                // The array ended before field i. That is accepted when the fields from i on have
                // tail defaults, and rec then keeps their initial values; otherwise the first
                // field that may not be dropped gives the reported position.
                size_t pos = short_array_position(t, i);
                r.close_array();
                if (pos != n) r.fail(invalid_length_message(pos, t.length_expecting));
                return rec;
            }
            t.fields[i].read_text(r, rec);
        }
        // Reached with n elements read, one for each field, so the array should hold nothing more.
        r.end_fixed_array();
    } else {
        r.invalid_type(t.expecting);
    }
    return rec;
}

// J is `const nlohmann::json` (copies texts) or `nlohmann::json` (takes them over).
template <class R, class J>
R read_record_from_value(J& v) {
    const RecordTable<R>& t = record_table<R>();
    const size_t n = t.fields.size();
    // Chosen at compile time: a const value goes to read_value and a mutable one to read_owned.
    // With the latter, fields read before a failure have already given up their texts.
    auto read_field = [](const FieldDesc<R>& f, J& x, R& rec) {
        if constexpr (std::is_const_v<J>) f.read_value(x, rec);
        else f.read_owned(x, rec);
    };
    R rec{};
    if (v.is_object()) {
        uint64_t seen = 0;
        // nlohmann objects hold each key once, so there is no duplicate check, and no hint is
        // passed because this order need not match the declared one. Of several bad values the
        // first by key is reported.
        for (auto it = v.begin(); it != v.end(); ++it) { // ascending key order
            size_t id = t.field_id(it.key());
            if (id == n) continue;
            read_field(t.fields[id], it.value(), rec);
            seen |= uint64_t{1} << id;
        }
        // A bad value has thrown by now, so it is reported ahead of a missing field.
        size_t missing = first_missing(t, seen);
        if (missing != n) throw ReadError(missing_field_message(t.fields[missing].key));
    } else if (v.is_array()) {
        const size_t len = v.size();
        for (size_t i = 0; i < n; ++i) {
            // [0, 1500] read as a LinkSubtitleSegment has len 2 and n 3: at i = 2
            // short_array_position gives 2, because text is required, and the read fails. With 3
            // elements this branch is not entered.
            if (i == len) {
                size_t pos = short_array_position(t, i);
                if (pos != n) throw ReadError(invalid_length_message(pos, t.length_expecting));
                return rec;
            }
            read_field(t.fields[i], v[i], rec);
        }
        // Tested after the n fields are read, so a bad value among them is reported before the
        // excess length.
        if (len > n) throw ReadError(invalid_length_message(len, kExpectFewerElements));
    } else {
        throw_invalid_type(v, t.expecting);
    }
    return rec;
}

// The compact text of a record whose fields for which `own(i, o)` returns
// true have their values written by it (field i as declared): a value whose
// text comes from elsewhere.
template <class R, class Own>
void write_record_compact_with(std::string& o, const R& rec, Own&& own) {
    const RecordTable<R>& t = record_table<R>();
    // The brace normally comes with compact_keys[0]; a table without fields has no such key.
    if (t.fields.empty()) o += '{';
    for (size_t i = 0; i < t.fields.size(); ++i) {
        o += t.compact_keys[i];
        // own must append exactly one JSON value and return true, or append nothing and return
        // false; the key is already written in both cases. A segment from 0 to 1500 with the text
        // Hi and no override gives {"start_ms":0,"end_ms":1500,"text":"Hi"}.
        if (!own(i, o)) t.fields[i].write_compact(o, rec);
    }
    o += '}';
}

template <class R>
void write_record_compact(std::string& o, const R& rec) {
    // Declining each field leaves the values to their codecs.
    write_record_compact_with(o, rec, [](size_t, std::string&) { return false; });
}

// level is the depth of the line on which the opening brace stands. The caller has begun that
// line, so the brace gets no indent; fields go to level + 1 and the closing brace returns to
// level.
template <class R>
void write_record_pretty(std::string& o, const R& rec, int level) {
    const RecordTable<R>& t = record_table<R>();
    o += '{';
    for (size_t i = 0; i < t.fields.size(); ++i) {
        if (i) o += ',';
        append_newline_indent(o, level + 1);
        o += t.pretty_keys[i];
        t.fields[i].write_pretty(o, rec, level + 1);
    }
    append_newline_indent(o, level);
    o += '}';
}

template <class R>
nlohmann::json record_to_value(const R& rec) {
    const RecordTable<R>& t = record_table<R>();
    nlohmann::json obj = nlohmann::json::object();
    // The object sorts its keys, so declared order is lost: a PlanVideoSegment gets duration_ms
    // before trim_start_ms, the reverse of its written text.
    for (const auto& f : t.fields) obj[std::string(f.key)] = f.to_value(rec);
    return obj;
}

// Closes the recursion: with a Codec of its own, a record can be a field, a list element or an
// optional inside another record. The constness of v selects copying or moving, so read_owned
// empties nested texts too.
template <class R>
struct Codec<R, std::enable_if_t<is_record_v<R>>> {
    static R read_text(JsonTextReader& r) { return read_record_text<R>(r); }
    static R read_value(const nlohmann::json& v) { return read_record_from_value<R>(v); }
    static R read_owned(nlohmann::json& v) { return read_record_from_value<R>(v); }
    static void write_compact(std::string& o, const R& x) { write_record_compact(o, x); }
    static void write_pretty(std::string& o, const R& x, int level) { write_record_pretty(o, x, level); }
    static nlohmann::json to_value(const R& x) { return record_to_value(x); }
};

// ---- declaring fields ----

template <auto Member>
struct member_of;
// Takes the record and value types out of the pointer to member, so a field declaration need not
// name them.
template <class R, class V, V R::*M>
struct member_of<M> {
    using record = R;
    using value = V;
};

// How a field reaches its value inside the record.
template <auto Member>
struct MemberAccess {
    using record = typename member_of<Member>::record;
    using value = typename member_of<Member>::value;
    static value& of(record& r) { return r.*Member; }
    static const value& of(const record& r) { return r.*Member; }
};
// Goes through two members. The outer part exists as soon as the record does, so its inner fields
// can be filled one by one in whatever order the keys come.
template <auto Outer, auto Inner>
struct NestedAccess {
    using record = typename member_of<Outer>::record;
    using value = typename member_of<Inner>::value;
    static_assert(std::is_same_v<typename member_of<Outer>::value, typename member_of<Inner>::record>,
                  "the inner member belongs to the outer member's type");
    static value& of(record& r) { return (r.*Outer).*Inner; }
    static const value& of(const record& r) { return (r.*Outer).*Inner; }
};

template <class V>
inline constexpr bool is_optional_v = false;
template <class X>
inline constexpr bool is_optional_v<std::optional<X>> = true;

// Joins a way to reach the member, a presence and the Codec of its type into one row. The lambdas
// capture nothing, since A and C are types, and that is what lets them convert to plain function
// pointers.
template <class A, Presence P>
FieldDesc<typename A::record> make_field(std::string_view key) {
    using R = typename A::record;
    using V = typename A::value;
    using C = Codec<V>;
    // Holds in both directions: a std::optional member cannot be required or defaulted, and a
    // plain member cannot be optional, as it could not hold none.
    static_assert((P == Presence::optional || P == Presence::optional_tail) == is_optional_v<V>,
                  "optional fields are exactly the optional types");
    return {key,
            P,
            [](JsonTextReader& r, R& rec) { A::of(rec) = C::read_text(r); },
            [](const nlohmann::json& v, R& rec) { A::of(rec) = C::read_value(v); },
            [](nlohmann::json& v, R& rec) { A::of(rec) = C::read_owned(v); },
            [](std::string& o, const R& rec) { C::write_compact(o, A::of(rec)); },
            [](std::string& o, const R& rec, int level) { C::write_pretty(o, A::of(rec), level); },
            [](const R& rec) { return C::to_value(A::of(rec)); }};
}

// field<&Rec::member>("key") declares a required field;
// field<&Rec::member, Presence::optional>("key") and so on for the others.
template <auto Member, Presence P = Presence::required>
FieldDesc<typename member_of<Member>::record> field(std::string_view key) {
    return make_field<MemberAccess<Member>, P>(key);
}

// flat_field<&Rec::part, &Part::member>("key"): a member of a member, written
// among the record's own fields.
template <auto Outer, auto Inner, Presence P = Presence::required>
FieldDesc<typename member_of<Outer>::record> flat_field(std::string_view key) {
    // The outer member gets no key of its own. The inner key shares one level with the record's
    // other keys and must differ from them, because field_id returns a single position for a key.
    return make_field<NestedAccess<Outer, Inner>, P>(key);
}

// ---- whole-text helpers ----

template <class V>
V read_whole_text(std::string_view text) {
    // finish() is what sets this apart from a read at a caller's reader, which stops after the
    // value so that more can be read.
    JsonTextReader r(text);
    V v = Codec<V>::read_text(r);
    r.finish();
    return v;
}

template <class V>
std::string compact_text(const V& v) {
    std::string s;
    Codec<V>::write_compact(s, v);
    return s;
}

// For a record, the first line has no indent and the last no line feed, so the result can follow a
// key on a line at depth level.
template <class V>
std::string pretty_text(const V& v, int level = 0) {
    std::string s;
    Codec<V>::write_pretty(s, v, level);
    return s;
}

} // namespace vantrel::records

// The named operations of a record, defined from its table:
//   read_<name>_value (object or array form by kind), read_<name>_seq_value,
//   read_<name>_json (at a reader / whole text), write_<name>_compact,
//   write_<name>_pretty, <name>_field_id.
#define VANTREL_RECORD_IO_DEFINE(Type, name)                                                                           \
    Type read_##name##_value(const nlohmann::json& v) { return read_record_from_value<Type>(v); }                      \
    Type read_##name##_seq_value(const nlohmann::json& v) {                                                            \
        if (!v.is_array()) throw_invalid_type(v, record_table<Type>().expecting);                                      \
        return read_record_from_value<Type>(v);                                                                        \
    }                                                                                                                  \
    Type read_##name##_json(JsonTextReader& r) { return read_record_text<Type>(r); }                                   \
    Type read_##name##_json(std::string_view text) { return read_whole_text<Type>(text); }                             \
    void write_##name##_compact(std::string& out, const Type& r) { write_record_compact(out, r); }                     \
    std::string write_##name##_compact(const Type& r) { return compact_text(r); }                                      \
    void write_##name##_pretty(std::string& out, const Type& r, int level) { write_record_pretty(out, r, level); }     \
    std::string write_##name##_pretty(const Type& r, int level) { return pretty_text(r, level); }                      \
    size_t name##_field_id(std::string_view key) { return record_table<Type>().field_id(key); }

// List operations: read_<list>_list_value, read_<list>_list_json (reader /
// whole text), write_<list>_list_compact, write_<list>_list_pretty.
#define VANTREL_RECORD_LIST_IO_DEFINE(Type, list)                                                                      \
    std::vector<Type> read_##list##_list_value(const nlohmann::json& v) {                                              \
        return Codec<std::vector<Type>>::read_value(v);                                                                \
    }                                                                                                                  \
    std::vector<Type> read_##list##_list_json(JsonTextReader& r) { return Codec<std::vector<Type>>::read_text(r); }    \
    std::vector<Type> read_##list##_list_json(std::string_view text) {                                                 \
        return read_whole_text<std::vector<Type>>(text);                                                               \
    }                                                                                                                  \
    void write_##list##_list_compact(std::string& out, const std::vector<Type>& v) {                                   \
        Codec<std::vector<Type>>::write_compact(out, v);                                                               \
    }                                                                                                                  \
    std::string write_##list##_list_compact(const std::vector<Type>& v) { return compact_text(v); }                    \
    void write_##list##_list_pretty(std::string& out, const std::vector<Type>& v, int level) {                         \
        Codec<std::vector<Type>>::write_pretty(out, v, level);                                                         \
    }
