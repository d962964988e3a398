/*
 * Turns parsed JSON values into C++ values and throws Mismatch for a wrong type or an out-of-range
 * value. read_record matches an object's members against a list of fields and hands each matching
 * item to that field's assign. A Mismatch from assign is rethrown as Error with the item's end
 * position, and duplicate or missing required fields become Errors too.
 */
#include "common/json_record.h"

#include <cmath>
#include <limits>

namespace veltrin::json {

void invalid_type(const Value& value, std::string_view expected) {
    throw Mismatch("invalid type: " + unexpected(value) + ", expected " + std::string(expected));
}

void invalid_value(const Value& value, std::string_view expected) {
    throw Mismatch("invalid value: " + unexpected(value) + ", expected " + std::string(expected));
}

std::string Decode<std::string>::read(const Value& value) {
    const std::string* text = value.string();
    if (text == nullptr)
        invalid_type(value, "a string");
    return *text;
}

bool Decode<bool>::read(const Value& value) {
    const bool* flag = std::get_if<bool>(&value.data());
    if (flag == nullptr)
        invalid_type(value, "a boolean");
    return *flag;
}

// Whole numbers of either sign are also taken and widened, so 3 reads as 3.0; every other kind is
// a type error.
double Decode<double>::read(const Value& value) {
    if (const auto* d = std::get_if<double>(&value.data()))
        return *d;
    if (const auto* u = std::get_if<uint64_t>(&value.data()))
        return static_cast<double>(*u);
    if (const auto* i = std::get_if<int64_t>(&value.data()))
        return static_cast<double>(*i);
    invalid_type(value, "f64");
}

float Decode<float>::read(const Value& value) {
    if (const auto* d = std::get_if<double>(&value.data()))
        return static_cast<float>(*d);
    if (const auto* u = std::get_if<uint64_t>(&value.data()))
        return static_cast<float>(*u);
    if (const auto* i = std::get_if<int64_t>(&value.data()))
        return static_cast<float>(*i);
    invalid_type(value, "f32");
}

// With max 255, 300 fails as an invalid value, while a string or a double fails as an invalid
// type.
uint64_t read_unsigned(const Value& value, uint64_t max, std::string_view expected) {
    if (const auto* u = std::get_if<uint64_t>(&value.data())) {
        if (*u > max)
            invalid_value(value, expected);
        return *u;
    }
    if (std::holds_alternative<int64_t>(value.data())) {
        // Only negative numbers are held as signed.
        invalid_value(value, expected);
    }
    invalid_type(value, expected);
}

int64_t read_signed(const Value& value, int64_t min, int64_t max, std::string_view expected) {
    if (const auto* i = std::get_if<int64_t>(&value.data())) {
        if (*i < min || *i > max)
            invalid_value(value, expected);
        return *i;
    }
    if (const auto* u = std::get_if<uint64_t>(&value.data())) {
        // Checking against max before the cast keeps an unsigned value above INT64_MAX from
        // wrapping to a negative number.
        if (*u > static_cast<uint64_t>(max))
            invalid_value(value, expected);
        return static_cast<int64_t>(*u);
    }
    invalid_type(value, expected);
}

void read_record(const Value& value, std::string_view struct_name,
                 const std::vector<Field>& fields) {
    const Object* members = value.object();
    if (members == nullptr) {
        throw Mismatch("invalid type: " + unexpected(value) + ", expected struct " +
                       std::string(struct_name));
    }
    // seen marks each field at its first matching key, so a second key of the same name is a
    // duplicate. Keys that match no field are skipped.
    std::vector<bool> seen(fields.size(), false);
    const auto& key_ends = value.key_ends();
    for (size_t m = 0; m < members->size(); ++m) {
        const auto& [key, item] = (*members)[m];
        for (size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].name != key)
                continue;
            if (seen[f]) {
                // key_ends can be shorter than the member list; a member without an entry is
                // reported with no position.
                const std::optional<Position> at = m < key_ends.size() ? key_ends[m] : std::nullopt;
                throw Error("duplicate field `" + key + "`" + where(at));
            }
            seen[f] = true;
            try {
                fields[f].assign(item);
            } catch (const Mismatch& e) {
                // The Mismatch text gains the position where the item ends, so the reader sees
                // where the bad value lay.
                throw Error(e.what() + where(item.end()));
            }
            break;
        }
    }
    for (size_t f = 0; f < fields.size(); ++f) {
        // Only required fields must appear; other fields may be absent without error.
        if (!seen[f] && fields[f].presence == Field::Presence::required) {
            throw Error("missing field `" + std::string(fields[f].name) + "`" + where(value.end()));
        }
    }
}

}  // namespace veltrin::json
