/*
 * Finds, decompresses and labels the page's embedded files. serve_asset combines find_asset, which
 * tries several path fallbacks, mime_type_for, which goes by extension, and decompress, which
 * Brotli-decodes into a buffer of the recorded size. For HTML files it also calls
 * policy_for_document, which appends the table's script digests, and the document's own, to the
 * script-src directive.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

namespace veltrin {

namespace {

// A linear search that returns the first entry with this exact key.
const AssetFile* exact(const AssetTable& table, std::string_view key) {
    const auto found = std::find_if(table.files.begin(), table.files.end(),
                                    [key](const AssetFile& file) { return file.key == key; });
    return found == table.files.end() ? nullptr : &*found;
}

std::string decompress(const AssetFile& file) {
    std::string bytes(file.size, '\0');
    // decoded goes in as the buffer's capacity and comes back as the bytes written. Output longer
    // than file.size fails the decode, and shorter output fails the size comparison.
    size_t decoded = bytes.size();
    const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded,
                                                reinterpret_cast<uint8_t*>(bytes.data()));
    // The table is made by our own build step; a broken entry is a build fault, not user input.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
        throw std::runtime_error("the embedded file " + file.key + " does not decompress");
    }
    return bytes;
}

bool ends_with_html(std::string_view key) {
    return key.ends_with(".html") || key.ends_with(".htm");
}

}  // namespace

const AssetFile* find_asset(const AssetTable& table, std::string_view path) {
    // "app.js" and "/app.js" name the same key. For example "/settings" tries "/settings",
    // "/settings.html", "/settings/index.html" and then "/index.html", so any unknown path gets
    // the index whenever the table has one.
    std::string key = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (const AssetFile* file = exact(table, candidate))
            return file;
    }
    return nullptr;
}

std::string mime_type_for(std::string_view key) {
    const size_t dot = key.rfind('.');
    // The extension is whatever follows the last dot, compared case-sensitively. No dot, or an
    // unlisted extension such as "PNG", gives application/octet-stream.
    const std::string_view extension = dot == std::string_view::npos ? "" : key.substr(dot + 1);
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},    {"htm", "text/html"},         {"js", "text/javascript"},
        {"css", "text/css"},      {"png", "image/png"},         {"ico", "image/vnd.microsoft.icon"},
        {"svg", "image/svg+xml"}, {"json", "application/json"},
    };
    for (const auto& [known, type] : kTypes) {
        if (extension == known)
            return std::string(type);
    }
    return "application/octet-stream";
}

std::string policy_for_document(const AssetTable& table, std::string_view key,
                                std::string_view policy) {
    // Each digest is added with a leading space, ready to append to a directive.
    std::string sources;
    for (const std::string& digest : table.script_digests)
        sources += " " + digest;
    if (const auto own = table.document_digests.find(key); own != table.document_digests.end()) {
        for (const std::string& digest : own->second)
            sources += " " + digest;
    }
    std::string result;
    bool found = false;
    size_t start = 0;
    while (start < policy.size()) {
        size_t end = policy.find(';', start);
        if (end == std::string_view::npos)
            end = policy.size();
        std::string directive(policy.substr(start, end - start));
        // Leading spaces are skipped before matching, and the trailing space in "script-src "
        // keeps a bare "script-src" with no sources, or "script-src-elem", from matching.
        const size_t name_start = directive.find_first_not_of(' ');
        if (name_start != std::string::npos &&
            directive.compare(name_start, 11, "script-src ") == 0) {
            directive += sources;
            found = true;
        }
        result += directive;
        // Semicolons are put back exactly where the input had them, including a trailing one.
        if (end < policy.size())
            result += ";";
        start = end + 1;
    }
    // With no script-src directive, one is added listing only the digests; with no digests, the
    // policy is returned unchanged.
    if (!found && !sources.empty())
        result += "; script-src" + sources;
    return result;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path,
                                       std::string_view policy) {
    const AssetFile* file = find_asset(table, path);
    if (file == nullptr)
        return std::nullopt;
    // The key is the matched entry's, such as "/index.html", not the requested path, so both the
    // MIME type and the policy follow the fallback.
    ServedAsset served{file->key, mime_type_for(file->key), decompress(*file), std::nullopt};
    if (ends_with_html(file->key)) {
        served.content_security_policy = policy_for_document(table, file->key, policy);
    }
    return served;
}

}  // namespace veltrin
