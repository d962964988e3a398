/*
 * Converts one provider's token entry to and from JSON, and the whole provider-to-entry map to and
 * from the plain token document text.
 */
#include "providers/token_entry.h"

#include "common/json_record.h"
#include "providers/nullable_field.h"

namespace veltrin {

LauncherOAuthTokenEntry LauncherOAuthTokenEntry::from_json(const json::Value& value) {
    LauncherOAuthTokenEntry entry;
    json::read_record(value, "LauncherOAuthTokenEntry",
                      {
                          json::required("access_token", entry.access_token),
                          nullable_field("refresh_token", entry.refresh_token),
                          nullable_field("expires_at", entry.expires_at),
                          nullable_field("scopes", entry.scopes),
                          nullable_field("account_id", entry.account_id),
                      });
    return entry;
}

namespace {

template <typename T>
ordered_json or_null(const std::optional<T>& value) {
    // Used only for expires_at; the string fields go through json_text instead.
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

ordered_json LauncherOAuthTokenEntry::to_json() const {
    ordered_json out = ordered_json::object();
    out["access_token"] = json_text(access_token);
    out["refresh_token"] =
        refresh_token ? ordered_json(json_text(*refresh_token)) : ordered_json(nullptr);
    out["expires_at"] = or_null(expires_at);
    // An empty scope list is written as an empty array, which stays distinct from a null scopes.
    if (scopes) {
        ordered_json list = ordered_json::array();
        for (const std::string& scope : *scopes)
            list.push_back(json_text(scope));
        out["scopes"] = std::move(list);
    } else {
        out["scopes"] = nullptr;
    }
    out["account_id"] = account_id ? ordered_json(json_text(*account_id)) : ordered_json(nullptr);
    return out;
}

std::string print_token_document(const TokenEntries& entries) {
    ordered_json document = ordered_json::object();
    // std::map iterates in provider-id order, so the document's keys come out sorted whatever
    // order the entries were set in.
    for (const auto& [provider, entry] : entries)
        document[json_text(provider)] = entry.to_json();
    // Two-blank indent, non-ASCII written as UTF-8 rather than escaped, and invalid UTF-8 replaced
    // instead of thrown, so printing does not fail on bad bytes.
    return document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

TokenEntries parse_token_document(std::string_view text) {
    return json::read_map<LauncherOAuthTokenEntry>(json::parse(text));
}

}  // namespace veltrin
