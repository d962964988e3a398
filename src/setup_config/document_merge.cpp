/*
 * Applies a save's changes to a parsed TOML document. One flag, shared by every change made
 * through the same object, records whether any change dropped an old value.
 */
#include "setup_config/document_merge.h"

namespace veltrin {

std::optional<toml::node_type> DocumentMerge::type_under(const toml::table& table,
                                                         std::string_view key) {
    const toml::node* node = table.get(key);
    return node != nullptr ? std::optional(node->type()) : std::nullopt;
}

void DocumentMerge::note_replacement(std::optional<toml::node_type> before, toml::node_type after) {
    // An absent key, or one that held the same type, counts as no loss. Only a change of type sets
    // the flag, and nothing here ever clears it.
    if (before && *before != after)
        lost_old_values_ = true;
}

bool DocumentMerge::keeps_every_key(const toml::table& old, const toml::table& replacement) {
    for (const auto& [key, value] : old) {
        const toml::node* kept = replacement.get(key.str());
        if (kept == nullptr || kept->type() != value.type())
            return false;
    }
    return true;
}

toml::table& DocumentMerge::child_table(toml::table& table, std::string_view key) {
    if (toml::table* child = table.get_as<toml::table>(key))
        return *child;
    set(table, key, toml::table{});
    return *table.get_as<toml::table>(key);
}

void DocumentMerge::merge_array_entry(toml::table& table, std::string_view key, toml::table entry,
                                      const std::function<bool(const toml::table&)>& matches) {
    toml::array* array = table.get_as<toml::array>(key);
    if (array == nullptr) {
        toml::array fresh;
        fresh.push_back(std::move(entry));
        set(table, key, std::move(fresh));
        return;
    }
    // An element that is not a table stays as it is, beside the entry.
    for (toml::node& element : *array) {
        toml::table* existing = element.as_table();
        if (existing != nullptr && matches(*existing)) {
            // Compared before the move below, which gives the entry away.
            if (!keeps_every_key(*existing, entry))
                lost_old_values_ = true;
            *existing = std::move(entry);
            return;
        }
    }
    // No table matched, so the entry is appended and nothing old is lost.
    array->push_back(std::move(entry));
}

}  // namespace veltrin
