#pragma once

#include <optional>
#include <string_view>

#include "common/json_record.h"

namespace veltrin {

// A field that may be missing or null, both meaning no value.
template <typename T>
json::Field nullable_field(std::string_view name, std::optional<T>& target) {
    return json::Field{name, json::Field::Presence::optional, [&target](const json::Value& v) {
                           if (v.is_null())
                               target.reset();
                           else
                               target = json::Decode<T>::read(v);
                       }};
}

}  // namespace veltrin
