#include <gtest/gtest.h>

#include "providers/url.h"

namespace veltrin {
namespace {

struct Serialized {
    const char* input;
    const char* href;
};

TEST(UrlParser, SerializesAsTheUrlStandardDoes) {
    const Serialized cases[] = {
        {"https://auth.example.com/oauth/authorize", "https://auth.example.com/oauth/authorize"},
        {"HTTPS://Auth.Example.COM", "https://auth.example.com/"},
        {"  http://example.com/a b\t\n  ", "http://example.com/a%20b"},
        {"http://example.com:80/x", "http://example.com/x"},
        {"https://example.com:443", "https://example.com/"},
        {"http://example.com:0008080/", "http://example.com:8080/"},
        {"http://example.com:/p", "http://example.com/p"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"http:example.com/x", "http://example.com/x"},
        {"http:///x", "http://x/"},
        {"http://example.com/a/./b/../c/%2e%2E/d", "http://example.com/a/d"},
        {"http://example.com/a/..", "http://example.com/"},
        {"http://example.com/?a='b c'#f g", "http://example.com/?a=%27b%20c%27#f%20g"},
        {"foo://h/?a='b'", "foo://h/?a='b'"},
        {"http://example.com/<p>{}^`", "http://example.com/%3Cp%3E%7B%7D%5E%60"},
        {"http://user:p@ss:w@example.com/", "http://user:p%40ss%3Aw@example.com/"},
        {"http://user@@example.com/", "http://user%40@example.com/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1./", "http://127.0.0.1/"},
        {"http://[::1]:1455/", "http://[::1]:1455/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://%41.com/", "http://a.com/"},
        {"http://b\xC3\xBC"
         "cher.de/",
         "http://xn--bcher-kva.de/"},
        {"http://EXAMPLE.com./", "http://example.com./"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"foo://host:99/x?y#z", "foo://host:99/x?y#z"},
        {"foo:/a/../b", "foo:/b"},
        {"foo:/.//p", "foo:/.//p"},
        {"file:///tmp/a", "file:///tmp/a"},
        {"file://localhost/tmp", "file:///tmp"},
        {"file:///C|/x", "file:///C:/x"},
        {"http://127.0.0.1/auth/callback?code=a+b%20c&state=s",
         "http://127.0.0.1/auth/callback?code=a+b%20c&state=s"},
        {"http://127.0.0.1?x", "http://127.0.0.1/?x"},
        {"http://127.0.0.1@evil.example/?x", "http://127.0.0.1@evil.example/?x"},
    };
    for (const auto& [input, href] : cases) {
        try {
            EXPECT_EQ(parse_url(input).serialize(), href) << input;
        } catch (const UrlError& e) {
            ADD_FAILURE() << input << ": " << e.what();
        }
    }
}

struct Refused {
    const char* input;
    const char* reason;
};

TEST(UrlParser, RefusesTextThatIsNotAUrlAndSaysWhy) {
    const Refused cases[] = {
        {"", "relative URL without a base"},
        {"/auth/callback", "relative URL without a base"},
        {"auth.example.com/authorize", "relative URL without a base"},
        {"1http://x", "relative URL without a base"},
        {"http://", "empty host"},
        {"https://user@/x", "empty host"},
        {"http://:80/", "empty host"},
        {"http://example.com:65536/", "invalid port number"},
        {"http://example.com:99999999999999999999/", "invalid port number"},
        {"http://example.com:8o/", "invalid port number"},
        {"http://127.0.0.1:abc", "invalid port number"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"http://[::1::2]/", "invalid IPv6 address"},
        {"http://[1::2.3.4]/", "invalid IPv6 address"},
        {"http://256.256.256.256/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"http://a<b.com/", "invalid domain character"},
        {"http://a%25b.com/", "invalid domain character"},
        {"http://exa mple.com/", "invalid domain character"},
        {"http://\xE2\x80\x8D.com/", "invalid international domain name"},
        {"foo://a b/", "invalid domain character"},
    };
    for (const auto& [input, reason] : cases) {
        try {
            const Url url = parse_url(input);
            ADD_FAILURE() << input << " parsed as " << url.serialize();
        } catch (const UrlError& e) {
            EXPECT_STREQ(e.what(), reason) << input;
        }
    }
}

TEST(UrlParser, KeepsTheParts) {
    const Url url = parse_url("https://u:p@Host.example:8443/a/b?q=1#frag");
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.username, "u");
    EXPECT_EQ(url.password, "p");
    EXPECT_EQ(url.host, "host.example");
    EXPECT_EQ(url.port, 8443);
    EXPECT_EQ(url.path, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(url.query, "q=1");
    EXPECT_EQ(url.fragment, "frag");
}

TEST(UrlQuery, AppendedPairsFollowAnExistingQueryAndPrecedeTheFragment) {
    const FormPairs pairs = {{"redirect_uri", "http://localhost:1455/auth/callback"},
                             {"scope", "openid profile"}};
    struct Case {
        const char* base;
        const char* href;
    };
    const Case cases[] = {
        {"https://a.example/authorize",
         "https://a.example/authorize?redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
         "&scope=openid+profile"},
        {"https://a.example/authorize?audience=x",
         "https://a.example/authorize?audience=x&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2F"
         "auth%2Fcallback&scope=openid+profile"},
        {"https://a.example/authorize?",
         "https://a.example/authorize?redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2F"
         "callback&scope=openid+profile"},
        {"https://a.example/authorize#top",
         "https://a.example/authorize?redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2F"
         "callback&scope=openid+profile#top"},
    };
    for (const auto& [base, href] : cases) {
        Url url = parse_url(base);
        url.append_query_pairs(pairs);
        EXPECT_EQ(url.serialize(), href) << base;
    }
}

TEST(UrlQuery, PairsAreReadAsFormText) {
    const Url url = parse_url("http://127.0.0.1/cb?state=a+b&code=%E2%9C%93&&flag&state=2&x=%zz");
    const FormPairs expected = {
        {"state", "a b"}, {"code", "\xE2\x9C\x93"}, {"flag", ""}, {"state", "2"}, {"x", "%zz"}};
    EXPECT_EQ(url.query_pairs(), expected);
    EXPECT_TRUE(parse_url("http://127.0.0.1/cb").query_pairs().empty());
}

}  // namespace
}  // namespace veltrin
