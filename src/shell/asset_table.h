#pragma once
// The page's files as the program carries them: Brotli-compressed, keyed by their path from the
// page folder's root, with the script digests that the content security policy admits.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin {

struct AssetFile {
    std::string key;  // "/app.js"
    std::span<const unsigned char> brotli;
    size_t size = 0;  // bytes after decompression
};

struct AssetTable {
    std::vector<AssetFile> files;
    // One policy source expression ('sha256-…') for each script file of the page folder.
    std::vector<std::string> script_digests;
    // For each HTML document, the digests of its inline script blocks.
    std::map<std::string, std::vector<std::string>, std::less<>> document_digests;
};

// A file ready to be answered to the web view.
struct ServedAsset {
    std::string key;
    std::string mime_type;
    std::string bytes;
    // Set for HTML documents only.
    std::optional<std::string> content_security_policy;
};

// The entry for a requested path, trying the path, then with ".html", then "/index.html" below it,
// then "/index.html" itself; null when even that is missing.
const AssetFile* find_asset(const AssetTable& table, std::string_view path);

// Decompresses the file for `path` and attaches the policy, with the script digests added to its
// script sources, to an HTML document. None when the table has no page document at all.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path,
                                       std::string_view policy);

// The policy with the table's script digests and the document's own ones added to script-src.
std::string policy_for_document(const AssetTable& table, std::string_view key,
                                std::string_view policy);

std::string mime_type_for(std::string_view key);

}  // namespace veltrin
