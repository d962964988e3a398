// Build step: turns the page folder into the C++ source of the launcher's asset table. Every file
// is Brotli-compressed; each script file and each inline script block of an HTML document gets
// its SHA-256 policy source; the default window icon is decoded to raw RGBA pixels so that
// nothing is decoded at start-up.
//
//   generate_asset_table UI_DIR DEFAULT_ICON OUTPUT_CPP
//
// DEFAULT_ICON is the icon's path below UI_DIR. The output is rewritten only when it changes.

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Edge length in pixels that decode_icon requires of the default icon; the emitted kDefaultIcon
// therefore holds 256 * 256 * 4 = 262144 bytes.
constexpr int kIconSize = 256;

// Returns the file's bytes unchanged, read in binary mode; used both for page files and to compare
// against an existing output.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& bytes) {
    // BrotliEncoderMaxCompressedSize gives the worst-case output for this input length, so one
    // call always has room; the buffer is trimmed to the real size afterwards.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    size_t size = out.size();
    // size goes in as the buffer capacity and comes back as the number of bytes written; the
    // highest quality costs only build time.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

// 'sha256-<standard Base64 of the digest>'
std::string digest_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // EVP_EncodeBlock writes four characters per three input bytes plus a terminating NUL, hence
    // the extra byte: a 32-byte SHA-256 digest needs 4 * 11 = 44 characters in a 45-byte buffer.
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                        static_cast<int>(length));
    // Drops the NUL, leaving exactly the Base64 characters.
    base64.resize(static_cast<size_t>(written));
    return "'sha256-" + base64 + "'";
}

std::string lower(std::string text) {
    // The cast to unsigned char keeps bytes above 127, such as UTF-8 text, out of tolower's
    // undefined negative range; each byte maps to one byte, so offsets in the folded copy match
    // the original.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The contents of the <script> blocks without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    // Tags are searched in a lower-cased copy so <SCRIPT> and </Script> match, while bodies are
    // cut from the original html at the same offsets, keeping their case and hence their digest.
    const std::string folded = lower(html);
    std::vector<std::string> scripts;
    size_t at = 0;
    // A tag without a closing '>' or a block without a closing </script ends the scan; blocks
    // found earlier are still returned.
    while ((at = folded.find("<script", at)) != std::string::npos) {
        const size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos)
            break;
        const std::string tag = folded.substr(at, tag_end - at);
        const size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        bool has_src = false;
        // An attribute counts as src only when "src" follows whitespace and the next non-blank
        // character is '=', so <script src = "a.js"> is skipped while data-src="x" or srcfoo="x"
        // is not taken as src.
        for (size_t s = tag.find("src"); s != std::string::npos; s = tag.find("src", s + 1)) {
            const bool starts_word = s > 0 && std::isspace(static_cast<unsigned char>(tag[s - 1]));
            const size_t next = tag.find_first_not_of(" \t\r\n", s + 3);
            if (starts_word && next != std::string::npos && tag[next] == '=')
                has_src = true;
        }
        if (!has_src)
            scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        // Resuming at the closing tag means any "<script" text inside a body is never taken as a
        // new block.
        at = close;
    }
    return scripts;
}

std::string decode_icon(const fs::path& path) {
    GError* error = nullptr;
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> loaded(
        gdk_pixbuf_new_from_file(path.c_str(), &error), g_object_unref);
    if (!loaded) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot decode " + path.string() + ": " + message);
    }
    // gdk_pixbuf_add_alpha returns a new pixbuf with an alpha channel (FALSE: no colour turned
    // transparent), so RGB and RGBA sources both end up with four channels per pixel.
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
        gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0), g_object_unref);
    if (gdk_pixbuf_get_width(pixbuf.get()) != kIconSize ||
        gdk_pixbuf_get_height(pixbuf.get()) != kIconSize ||
        gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) {
        throw std::runtime_error(path.string() + " must be a 256 x 256 image with 8-bit channels");
    }
    // Rows may be padded, so each row starts rowstride bytes after the previous one; copying
    // exactly 256 * 4 = 1024 bytes per row drops the padding and yields tightly packed RGBA.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    std::string rgba;
    rgba.reserve(kIconSize * kIconSize * 4);
    for (int row = 0; row < kIconSize; ++row) {
        rgba.append(reinterpret_cast<const char*>(pixels + static_cast<size_t>(row) * stride),
                    kIconSize * 4);
    }
    return rgba;
}

// Wraps text as a C++ string literal, escaping quotes and backslashes; keys and digests pass
// through it.
std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void write_array(std::ostream& out, const std::string& name, const std::string& bytes) {
    // Bytes are emitted as decimal initialisers, 24 per line; the comma after the last value is
    // valid in an initialiser list.
    out << "alignas(8) const unsigned char " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0)
            out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    out << "\n};\n";
}

std::string generate(const fs::path& ui_dir, const fs::path& icon) {
    std::vector<fs::path> files;
    // Subfolders are walked recursively and only regular files are taken; directories produce no
    // entry.
    for (const auto& entry : fs::recursive_directory_iterator(ui_dir)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    // Sorting fixes the file order, and with it the kFileN numbering, from run to run, which the
    // unchanged-output check in main relies on.
    std::sort(files.begin(), files.end());

    std::ostringstream out;
    out << "// Generated from the page folder by generate_asset_table; not edited by hand.\n"
        << "#include \"shell/embedded_assets.h\"\n\nnamespace veltrin {\n\nnamespace {\n\n";
    std::ostringstream entries;
    std::vector<std::string> script_digests;
    std::ostringstream documents;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string bytes = read_file(files[i]);
        // Keys are paths relative to UI_DIR with '/' separators and a leading slash:
        // UI_DIR/pages/index.html becomes "/pages/index.html".
        const std::string key = "/" + fs::relative(files[i], ui_dir).generic_string();
        const std::string name = "kFile" + std::to_string(i);
        write_array(out, name, brotli(bytes));
        // Each entry pairs the key with its compressed array and the uncompressed size in bytes.
        entries << "        {" << c_string(key) << ", " << name << ", " << bytes.size() << "},\n";
        // A .js file is hashed whole and uncompressed; an HTML document instead gets one digest
        // per inline block, in document order, under its own key.
        if (key.ends_with(".js"))
            script_digests.push_back(digest_source(bytes));
        if (key.ends_with(".html") || key.ends_with(".htm")) {
            documents << "        {" << c_string(key) << ", {";
            for (const std::string& script : inline_scripts(bytes)) {
                documents << c_string(digest_source(script)) << ", ";
            }
            documents << "}},\n";
        }
    }
    // The icon lies below UI_DIR, so besides this raw pixel array it also appears among the
    // compressed files.
    write_array(out, "kDefaultIcon", decode_icon(ui_dir / icon));

    // The three buffers are assembled into embedded_asset_table(); the arrays stay in an anonymous
    // namespace of the generated file, reachable only through it and embedded_default_icon().
    out << "\n}  // namespace\n\nAssetTable embedded_asset_table() {\n    AssetTable table;\n"
        << "    table.files = {\n"
        << entries.str() << "    };\n    table.script_digests = {";
    for (const std::string& digest : script_digests)
        out << c_string(digest) << ", ";
    out << "};\n    table.document_digests = {\n"
        << documents.str() << "    };\n"
        << "    return table;\n}\n\n"
        << "std::span<const unsigned char> embedded_default_icon() { return kDefaultIcon; }\n\n"
        << "}  // namespace veltrin\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: generate_asset_table UI_DIR DEFAULT_ICON OUTPUT_CPP\n");
        return 2;
    }
    try {
        // The whole text is generated before the output is touched, so a failure leaves any
        // previous output as it was.
        const std::string text = generate(argv[1], argv[2]);
        const fs::path output = argv[3];
        std::error_code ignored;
        // With an error_code, exists reports false instead of throwing; identical text returns
        // without writing, leaving the file's modification time untouched.
        if (fs::exists(output, ignored) && read_file(output) == text)
            return 0;
        // Truncates and rewrites in binary mode so the file holds exactly text.
        std::ofstream(output, std::ios::binary | std::ios::trunc) << text;
        return 0;
    } catch (const std::exception& e) {
        // Any exception from generation or reading ends with status 1; a wrong argument count
        // returns 2.
        std::fprintf(stderr, "generate_asset_table: %s\n", e.what());
        return 1;
    }
}
