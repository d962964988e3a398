#pragma once
// The changes a save makes to the configuration document, and what they cost it. A value put in
// place of one of another type (a table where `agent = 5` stood, a string where a table stood)
// loses the old value whole, so the save keeps a copy of the file aside first; every change a
// save makes goes through here, so a key the launcher comes to manage is covered as it is added.

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <toml++/toml.h>

namespace veltrin {

class DocumentMerge {
  public:
    // Puts `value` under `key` in `table`.
    template <typename Value>
    void set(toml::table& table, std::string_view key, Value&& value) {
        const std::optional<toml::node_type> before = type_under(table, key);
        const auto placed = table.insert_or_assign(key, std::forward<Value>(value));
        note_replacement(before, placed.first->second.type());
    }

    // The table under `key`; anything else stored there is first replaced by an empty table.
    toml::table& child_table(toml::table& table, std::string_view key);

    // Puts `entry` into the array of tables under `key`: in place of the first element that
    // `matches`, else at the end. Anything but an array under `key` becomes an array of `entry`
    // alone.
    void merge_array_entry(toml::table& table, std::string_view key, toml::table entry,
                           const std::function<bool(const toml::table&)>& matches);

    // Whether any change so far put a value in place of one of another type.
    bool replaced_another_type() const { return replaced_another_type_; }

  private:
    static std::optional<toml::node_type> type_under(const toml::table& table,
                                                     std::string_view key);
    void note_replacement(std::optional<toml::node_type> before, toml::node_type after);

    bool replaced_another_type_ = false;
};

}  // namespace veltrin
