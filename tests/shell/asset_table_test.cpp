/*
 * Tests the embedded asset table against the staged page folder. Every file is served byte for
 * byte with the right MIME type. Lookups fall back from a path to its .html form, then to its
 * folder index, and finally to /index.html. The page document gets a content security policy
 * extended with the SHA-256 digest of app.js, and the default window icon equals the decoded PNG
 * pixels. SmallTable builds tables by hand, so the lookup rules can be tested without the real
 * assets.
 */
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "shell/app_context.h"
#include "shell/asset_table.h"
#include "shell/embedded_assets.h"
#include "support/programs.h"

namespace veltrin {
namespace {

// The page as the build staged it: ui/ with app.js joined from its sources.
const std::filesystem::path kUi = VELTRIN_PAGE_DIR;

// Builds a CSP hash source: the raw SHA-256 digest, base64-encoded and wrapped as 'sha256-…' with
// its single quotes. A 32-byte digest encodes to 44 characters, so the result is 53 long.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // 64 bytes leave room for the 44 characters plus the terminator EVP_EncodeBlock writes; the
    // string is then cut to the length it returns.
    std::string base64(64, '\0');
    base64.resize(static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length))));
    return "'sha256-" + base64 + "'";
}

// A hand-made table whose entries hold the compressed bytes of their own keys.
class SmallTable {
  public:
    explicit SmallTable(const std::vector<std::string>& keys) {
        for (const std::string& key : keys) {
            // The +16 adds headroom over Brotli's worst-case bound. size is in-out: it goes in as
            // the buffer's capacity and comes out as the compressed length.
            std::string compressed(BrotliEncoderMaxCompressedSize(key.size()) + 16, '\0');
            size_t size = compressed.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, key.size(),
                                  reinterpret_cast<const uint8_t*>(key.data()), &size,
                                  reinterpret_cast<uint8_t*>(compressed.data()));
            compressed.resize(size);
            storage_.push_back(std::move(compressed));
        }
        // Entries are made in a second loop so the views into storage_ are taken only after it
        // stops growing. Pushing into the vector can move its strings and invalidate earlier data
        // pointers.
        for (size_t i = 0; i < keys.size(); ++i) {
            const auto* data = reinterpret_cast<const unsigned char*>(storage_[i].data());
            table.files.push_back({keys[i], {data, storage_[i].size()}, keys[i].size()});
        }
    }
    AssetTable table;

  private:
    std::vector<std::string> storage_;
};

TEST(AssetTable, ServesEveryPageFileAsItIsInTheFolder) {
    const AssetTable table = embedded_asset_table();
    std::vector<std::string> keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kUi)) {
        if (!entry.is_regular_file())
            continue;
        const std::string key = "/" + std::filesystem::relative(entry.path(), kUi).generic_string();
        keys.push_back(key);
        const auto served = serve_asset(table, key, kContentSecurityPolicy);
        ASSERT_TRUE(served) << key;
        EXPECT_EQ(served->key, key);
        EXPECT_EQ(served->bytes, testing::read_text(entry.path())) << key;
    }
    // Every folder file was found above, so equal counts mean the table holds no extra entries.
    EXPECT_EQ(keys.size(), table.files.size());
    EXPECT_EQ(serve_asset(table, "/icons/icon.ico", "")->bytes,
              serve_asset(table, "/icons/thinking-indicator.ico", "")->bytes);
    EXPECT_EQ(serve_asset(table, "/app.js", "")->mime_type, "text/javascript");
    EXPECT_EQ(serve_asset(table, "/styles.css", "")->mime_type, "text/css");
    EXPECT_EQ(serve_asset(table, "/icons/icon.png", "")->mime_type, "image/png");
}

TEST(AssetTable, FallsBackToTheHtmlFormThenTheFolderIndexThenThePage) {
    SmallTable small({"/index.html", "/about.html", "/docs/index.html", "/app.js"});
    const struct {
        const char* path;
        const char* key;
    } cases[] = {
        {"/", "/index.html"},      {"", "/index.html"},           {"app.js", "/app.js"},
        {"/about", "/about.html"}, {"/docs", "/docs/index.html"}, {"/missing.js", "/index.html"},
        {"/app.js", "/app.js"},    {"/App.js", "/index.html"},
    };
    for (const auto& c : cases) {
        const AssetFile* file = find_asset(small.table, c.path);
        ASSERT_NE(file, nullptr) << c.path;
        EXPECT_EQ(file->key, c.key) << c.path;
    }
    SmallTable without_page({"/app.js"});
    // With no /index.html to fall back on, a miss returns null and serve_asset returns nothing.
    EXPECT_EQ(find_asset(without_page.table, "/nope"), nullptr);
    EXPECT_FALSE(serve_asset(without_page.table, "/nope", kContentSecurityPolicy));
}

TEST(AssetTable, ThePageDocumentCarriesThePolicyWithTheScriptDigest) {
    const AssetTable table = embedded_asset_table();
    const std::string digest = sha256_source(testing::read_text(kUi / "app.js"));
    ASSERT_EQ(digest.size(), 53u);
    EXPECT_EQ(table.script_digests, std::vector<std::string>{digest});
    // The page document has no digests of its own, so its policy gains only the shared script
    // digest.
    EXPECT_EQ(table.document_digests.at("/index.html"), std::vector<std::string>{});

    const auto page = serve_asset(table, "/", kContentSecurityPolicy);
    ASSERT_TRUE(page && page->content_security_policy);
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_EQ(*page->content_security_policy,
              "default-src 'self' http://localhost:*; script-src 'self' 'unsafe-inline' " + digest +
                  "; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    // Only documents get a policy; a script response carries none.
    EXPECT_FALSE(serve_asset(table, "/app.js", kContentSecurityPolicy)->content_security_policy);
}

TEST(AssetTable, DocumentDigestsJoinTheSharedOnesAndAMissingScriptSourceIsAdded) {
    SmallTable small({"/index.html"});
    small.table.script_digests = {"'sha256-a'"};
    small.table.document_digests["/index.html"] = {"'sha256-b'"};
    EXPECT_EQ(
        policy_for_document(small.table, "/index.html", "default-src 'self'; script-src 'self'"),
        "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
    // When the base policy lacks script-src, one is appended that holds only the digests, without
    // 'self'.
    EXPECT_EQ(policy_for_document(small.table, "/index.html", "default-src 'self'"),
              "default-src 'self'; script-src 'sha256-a' 'sha256-b'");
}

TEST(AssetTable, DefaultIconIsTheDecodedPixelsOfTheTitleBarIcon) {
    const auto icon = embedded_default_icon();
    ASSERT_EQ(icon.size(), 262144u);
    std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> png(
        gdk_pixbuf_new_from_file((kUi / "icons/thinking-indicator.png").c_str(), nullptr),
        g_object_unref);
    ASSERT_TRUE(png);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png.get()));
    const int stride = gdk_pixbuf_get_rowstride(png.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(png.get());
    // Each icon row is 256 RGBA pixels, or 1024 bytes. It is compared against the pixbuf row at
    // the pixbuf's own stride, which may include padding.
    for (int row = 0; row < 256; ++row) {
        ASSERT_EQ(0, std::memcmp(icon.data() + row * 1024, pixels + row * stride, 1024))
            << "row " << row;
    }
}

}  // namespace
}  // namespace veltrin
