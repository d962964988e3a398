#pragma once
// The strict record reader used for page payloads, service replies and files.
//
// A record matches keys exactly; unknown keys are skipped; a missing required field, a value of
// the wrong type (null included) or a repeated named field is an error. Errors follow the
// familiar serializer texts ("missing field `x`", "duplicate field `x`",
// "invalid type: integer `5`, expected a string") and carry " at line L column C" when the value
// was read from text. Fields are visited in document order, so the first fault in the text is
// the one reported; missing fields are reported afterwards in declaration order.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json_value.h"

namespace veltrin::json {

// A type fault found at a value, before its position is known; the reader adds the position.
class Mismatch : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void invalid_type(const Value& value, std::string_view expected);
[[noreturn]] void invalid_value(const Value& value, std::string_view expected);

template <typename T>
struct Decode;

template <>
struct Decode<std::string> {
    static std::string read(const Value& value);
};
template <>
struct Decode<bool> {
    static bool read(const Value& value);
};
template <>
struct Decode<double> {
    static double read(const Value& value);
};
template <>
struct Decode<float> {
    static float read(const Value& value);
};
template <>
struct Decode<nlohmann::ordered_json> {
    static nlohmann::ordered_json read(const Value& value) { return value.to_nlohmann(); }
};

// Unsigned and signed integers, with the value range of the type.
uint64_t read_unsigned(const Value& value, uint64_t max, std::string_view expected);
int64_t read_signed(const Value& value, int64_t min, int64_t max, std::string_view expected);

template <>
struct Decode<uint16_t> {
    static uint16_t read(const Value& v) {
        return static_cast<uint16_t>(read_unsigned(v, UINT16_MAX, "u16"));
    }
};
template <>
struct Decode<uint32_t> {
    static uint32_t read(const Value& v) {
        return static_cast<uint32_t>(read_unsigned(v, UINT32_MAX, "u32"));
    }
};
template <>
struct Decode<uint64_t> {
    static uint64_t read(const Value& v) { return read_unsigned(v, UINT64_MAX, "u64"); }
};
template <>
struct Decode<int32_t> {
    static int32_t read(const Value& v) {
        return static_cast<int32_t>(read_signed(v, INT32_MIN, INT32_MAX, "i32"));
    }
};
template <>
struct Decode<int64_t> {
    static int64_t read(const Value& v) { return read_signed(v, INT64_MIN, INT64_MAX, "i64"); }
};

template <typename T>
struct Decode<std::vector<T>> {
    static std::vector<T> read(const Value& value) {
        const Array* items = value.array();
        if (items == nullptr)
            invalid_type(value, "a sequence");
        std::vector<T> out;
        out.reserve(items->size());
        for (const Value& item : *items) {
            try {
                out.push_back(Decode<T>::read(item));
            } catch (const Mismatch& e) {
                throw Error(e.what() + where(item.end()));
            }
        }
        return out;
    }
};

// A record type T provides `static T from_json(const veltrin::json::Value&)`.
template <typename T>
requires requires(const Value& v) {
    { T::from_json(v) } -> std::same_as<T>;
}
struct Decode<T> {
    static T read(const Value& value) { return T::from_json(value); }
};

// One named field of a record.
struct Field {
    std::string_view name;
    enum class Presence { required, optional } presence;
    std::function<void(const Value&)> assign;
};

// The field must be present and of type T.
template <typename T>
Field required(std::string_view name, T& target) {
    return Field{name, Field::Presence::required,
                 [&target](const Value& v) { target = Decode<T>::read(v); }};
}

// The field may be missing (target stays as it is); null is still a type fault.
template <typename T>
Field optional(std::string_view name, T& target) {
    return Field{name, Field::Presence::optional,
                 [&target](const Value& v) { target = Decode<T>::read(v); }};
}
template <typename T>
Field optional(std::string_view name, std::optional<T>& target) {
    return Field{name, Field::Presence::optional,
                 [&target](const Value& v) { target = Decode<T>::read(v); }};
}

// Reads the object `value` as the record `struct_name` with the given fields.
void read_record(const Value& value, std::string_view struct_name,
                 const std::vector<Field>& fields);

// Map mode: every key of the object decoded as T; a repeated key keeps the later value.
template <typename T>
std::map<std::string, T> read_map(const Value& value) {
    const Object* members = value.object();
    if (members == nullptr) {
        throw Error("invalid type: " + unexpected(value) + ", expected a map" + where(value.end()));
    }
    std::map<std::string, T> out;
    for (const auto& [key, item] : *members) {
        try {
            out.insert_or_assign(key, Decode<T>::read(item));
        } catch (const Mismatch& e) {
            throw Error(e.what() + where(item.end()));
        }
    }
    return out;
}

// Decodes a whole value as T, adding the position to a type fault.
template <typename T>
T read_value(const Value& value) {
    try {
        return Decode<T>::read(value);
    } catch (const Mismatch& e) {
        throw Error(e.what() + where(value.end()));
    }
}

// Parses text and decodes it as T.
template <typename T>
T read_text(std::string_view text) {
    return read_value<T>(parse(text));
}

}  // namespace veltrin::json
