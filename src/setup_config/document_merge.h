#pragma once
// The changes a save makes to the configuration document, and what they cost it. A value put in
// place of one of another type (a table where `agent = 5` stood, a string where a table stood)
// loses the old value whole, and so does an entry put in place of one that held more (a key the
// new entry lacks, or a value of another type under one of its keys), so the save keeps a copy
// of the file aside first; every change a save makes goes through here, so a key the launcher
// comes to manage is covered as it is added.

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
    // `matches`, whole, else at the end. Anything but an array under `key` becomes an array of
    // `entry` alone.
    void merge_array_entry(toml::table& table, std::string_view key, toml::table entry,
                           const std::function<bool(const toml::table&)>& matches);

    // Whether any change so far lost an old value: put a value of another type in its place, or
    // replaced an array entry by one without it.
    bool lost_old_values() const { return lost_old_values_; }

  private:
    static std::optional<toml::node_type> type_under(const toml::table& table,
                                                     std::string_view key);
    void note_replacement(std::optional<toml::node_type> before, toml::node_type after);
    // Whether `replacement` has every key of `old`, each with a value of the same type.
    static bool keeps_every_key(const toml::table& old, const toml::table& replacement);

    bool lost_old_values_ = false;
};

}  // namespace veltrin
