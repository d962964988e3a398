/*
 * Turns the pending-update file's JSON into a LauncherPendingUpdate, in either of two forms: an
 * object keyed by field name, or an array of the five values in field order. from_json picks the
 * form, and both readers pass each value to assign, which chooses the decoder by Field index.
 * Assign rethrows a json::Mismatch as a json::Error that carries the value's end position. The
 * object reader records which fields it has seen, so it refuses a repeated key and then checks
 * that tag, staged_path and created_at were given. In the object form, kind and armed keep their
 * struct defaults when absent.
 */
#include "core_control/pending_update_record.h"

#include <array>
#include <optional>

#include "common/json_record.h"
#include "common/rfc3339_parse.h"

namespace veltrin {

namespace {

constexpr std::string_view kStructName = "LauncherPendingUpdate";

// The record's fields in the order of the array form.
enum Field : size_t { kTag, kStagedPath, kKind, kArmed, kCreatedAt, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"tag", "staged_path", "kind",
                                                                   "armed", "created_at"};
// kind and armed are left out, so an object without them reads as binary_swap and armed true.
constexpr std::array<Field, 3> kRequired = {kTag, kStagedPath, kCreatedAt};

// The field a key names. The old name of the path counts as the field itself, so that a file
// giving both is refused like any other repeated key.
std::optional<Field> field_named(std::string_view key) {
    // Checked before the table because "launcher_path" is not in kFieldNames; mapping it to
    // kStagedPath lets seen[] catch a file that gives both keys.
    if (key == "launcher_path")
        return kStagedPath;
    for (size_t f = 0; f < kFieldCount; ++f) {
        if (kFieldNames[f] == key)
            return static_cast<Field>(f);
    }
    return std::nullopt;
}

LauncherPendingUpdateKind kind_named(const std::string& name) {
    if (name == "binary_swap")
        return LauncherPendingUpdateKind::binary_swap;
    if (name == "installer")
        return LauncherPendingUpdateKind::installer;
    throw json::Mismatch("unknown variant `" + name + "`, expected `binary_swap` or `installer`");
}

// "binary_swap", or the same name as the one key of an object whose value is null.
LauncherPendingUpdateKind read_kind(const json::Value& value) {
    if (const std::string* name = value.string())
        return kind_named(*name);
    const json::Object* members = value.object();
    // Refuses an object with zero or two keys here; {"installer": null} passes, while
    // {"installer": 1} is refused further down.
    if (members == nullptr || members->size() != 1)
        json::invalid_type(value, "enum LauncherPendingUpdateKind");
    const auto& [name, content] = members->front();
    const LauncherPendingUpdateKind kind = kind_named(name);
    if (!content.is_null()) {
        throw json::Error("invalid type: " + json::unexpected(content) + ", expected unit variant" +
                          json::where(content.end()));
    }
    return kind;
}

std::chrono::sys_seconds read_created_at(const json::Value& value) {
    const std::string text = json::Decode<std::string>::read(value);
    if (const auto instant = parse_rfc3339_utc(text))
        return *instant;
    json::invalid_value(value, "an RFC 3339 date and time with its UTC offset");
}

void assign(LauncherPendingUpdate& record, Field field, const json::Value& value) {
    try {
        switch (field) {
            case kTag:
                record.tag = json::Decode<std::string>::read(value);
                break;
            case kStagedPath:
                record.staged_path = json::Decode<std::string>::read(value);
                break;
            case kKind:
                record.kind = read_kind(value);
                break;
            case kArmed:
                record.armed = json::Decode<bool>::read(value);
                break;
            case kCreatedAt:
                record.created_at = read_created_at(value);
                break;
            case kFieldCount:
                break;
        }
    } catch (const json::Mismatch& e) {
        // Appends where the value ends, so a wrong type or bad date is reported at the offending
        // value rather than at the whole record.
        throw json::Error(e.what() + json::where(value.end()));
    }
}

LauncherPendingUpdate from_members(const json::Value& value, const json::Object& members) {
    LauncherPendingUpdate record;
    std::array<bool, kFieldCount> seen{};
    const auto& key_ends = value.key_ends();
    for (size_t m = 0; m < members.size(); ++m) {
        const auto& [key, item] = members[m];
        const auto field = field_named(key);
        // Unknown keys are skipped and never marked as seen.
        if (!field)
            continue;
        if (seen[*field]) {
            // If key_ends has no entry for this member, the duplicate is reported without a key
            // position.
            const auto at = m < key_ends.size() ? key_ends[m] : std::nullopt;
            throw json::Error("duplicate field `" + std::string(kFieldNames[*field]) + "`" +
                              json::where(at));
        }
        seen[*field] = true;
        assign(record, *field, item);
    }
    // Runs only after every member has been read, so a repeated key or bad value is reported ahead
    // of a missing field.
    for (const Field field : kRequired) {
        if (!seen[field]) {
            throw json::Error("missing field `" + std::string(kFieldNames[field]) + "`" +
                              json::where(value.end()));
        }
    }
    return record;
}

LauncherPendingUpdate from_items(const json::Value& value, const json::Array& items) {
    // The array form has no optional fields; a four-element array gives "invalid length 4,
    // expected struct LauncherPendingUpdate with 5 elements".
    if (items.size() != kFieldCount) {
        throw json::Error("invalid length " + std::to_string(items.size()) + ", expected struct " +
                          std::string(kStructName) + " with " + std::to_string(kFieldCount) +
                          " elements" + json::where(value.end()));
    }
    LauncherPendingUpdate record;
    // An item's place in the array decides its field, following the Field enum order.
    for (size_t f = 0; f < kFieldCount; ++f)
        assign(record, static_cast<Field>(f), items[f]);
    return record;
}

}  // namespace

LauncherPendingUpdate LauncherPendingUpdate::from_json(const json::Value& value) {
    if (const json::Array* items = value.array())
        return from_items(value, *items);
    if (const json::Object* members = value.object())
        return from_members(value, *members);
    json::invalid_type(value, "struct " + std::string(kStructName));
}

LauncherPendingUpdate read_pending_update(std::string_view text) {
    return json::read_text<LauncherPendingUpdate>(text);
}

}  // namespace veltrin
