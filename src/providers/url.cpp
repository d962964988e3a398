/*
 * Parses an absolute URL string into a Url with a state machine that reads one character at a
 * time, and serializes the Url back. parse_url first strips outer controls and blanks and inner
 * tabs and line breaks. Parser then walks the text: each state consumes or buffers the character,
 * or moves to another state and steps the pointer back so that state sees the same character
 * again. There is no base URL, so relative input throws UrlError. Url also decodes its query into
 * form pairs and appends new ones.
 */
#include "providers/url.h"

#include <string>

#include "common/text.h"
#include "providers/url_host.h"

namespace veltrin {

namespace {

// Marks the end of input; at() returns it for any position outside the text, including the one
// just past the end.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// An explicit port equal to one of these is dropped; a scheme not listed has no default, so every
// explicit port it gives is kept.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "ftp")
        return 21;
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return std::nullopt;
}

// Special schemes treat a backslash like a slash, refuse an empty host and always begin their path
// with a slash.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
           scheme == "ws" || scheme == "wss";
}

std::string lower_ascii(std::string_view text) {
    std::string out;
    for (const char c : text)
        out.push_back(ascii_lower(static_cast<unsigned char>(c)));
    return out;
}

bool is_single_dot(std::string_view segment) {
    // Percent-encoded dots count too, in either case: "%2E" and "%2e" are both single dots.
    return segment == "." || lower_ascii(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
    const std::string lower = lower_ascii(segment);
    // Any mix of literal and encoded dots is a double dot, such as ".%2E".
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool is_windows_drive_letter(std::string_view text) {
    // The second character may be '|' as well as ':'; the path state rewrites it to ':' when it is
    // the first segment of a file path.
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
           (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

// Leading and trailing C0 controls and blanks go, and so do tabs and line breaks anywhere.
std::string preprocess(std::string_view input) {
    size_t start = 0;
    size_t end = input.size();
    // Bytes up to 0x20 are C0 controls and space; these are cut only at the two ends.
    while (start < end && static_cast<unsigned char>(input[start]) <= 0x20)
        ++start;
    while (end > start && static_cast<unsigned char>(input[end - 1]) <= 0x20)
        --end;
    std::string out;
    for (const char c : input.substr(start, end - start)) {
        if (c != '\t' && c != '\n' && c != '\r')
            out.push_back(c);
    }
    return lossy_utf8(out);
}

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

class Parser {
  public:
    explicit Parser(std::string input) : input_(std::move(input)) {}

    Url run() {
        // A state may step the pointer back, so the end of input can be seen more than once.
        for (pointer_ = 0;; ++pointer_) {
            // Each character, or kEof past the end, goes to the current state. A state that
            // decrements pointer_ makes the loop's increment revisit the same position.
            step(at(pointer_));
            // The loop returns only after a step at or past the end, so the final state sees kEof.
            // A state that steps back from kEof receives it again on the next round.
            if (pointer_ >= static_cast<long>(input_.size()))
                return url_;
        }
    }

  private:
    int at(long i) const {
        if (i < 0 || i >= static_cast<long>(input_.size()))
            return kEof;
        return static_cast<unsigned char>(input_[static_cast<size_t>(i)]);
    }
    std::string_view remaining() const {
        // The text after the current character: for "foo:/bar" with the pointer on the colon, it
        // is "/bar".
        const auto next = static_cast<size_t>(pointer_ + 1);
        return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
    }
    bool special() const { return is_special_scheme(url_.scheme); }
    bool ends_component(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
    }

    void shorten_path() {
        if (url_.scheme == "file" && url_.path.size() == 1 &&
            is_normalized_windows_drive_letter(url_.path[0]))
            return;
        if (!url_.path.empty())
            url_.path.pop_back();
    }

    void step(int c) {
        switch (state_) {
            case State::scheme_start:
                // Only an ASCII letter can start a scheme, so input such as "/path" or "1abc:" is
                // refused as relative.
                if (is_ascii_alpha(c)) {
                    buffer_.push_back(ascii_lower(c));
                    state_ = State::scheme;
                } else {
                    throw UrlError("relative URL without a base");
                }
                return;
            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer_.push_back(ascii_lower(c));
                } else if (c == ':') {
                    url_.scheme = std::move(buffer_);
                    // The buffer is cleared after the move because a moved-from string's content
                    // is unspecified.
                    buffer_.clear();
                    if (url_.scheme == "file") {
                        state_ = State::file;
                    } else if (special()) {
                        state_ = State::special_authority_slashes;
                    } else if (remaining().starts_with('/')) {
                        state_ = State::path_or_authority;
                        ++pointer_;
                    } else {
                        // Anything else, such as "mailto:x", keeps everything after the colon as
                        // one opaque path string.
                        url_.has_opaque_path = true;
                        state_ = State::opaque_path;
                    }
                } else {
                    // Not a scheme after all, and without a base nothing else can be parsed.
                    throw UrlError("relative URL without a base");
                }
                return;
            case State::special_authority_slashes:
                state_ = State::special_authority_ignore_slashes;
                if (c == '/' && remaining().starts_with('/'))
                    ++pointer_;
                else
                    --pointer_;
                return;
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state_ = State::authority;
                    --pointer_;
                }
                return;
            case State::path_or_authority:
                if (c == '/') {
                    state_ = State::authority;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                return;
            case State::authority:
                authority(c);
                return;
            case State::host:
                host(c);
                return;
            case State::port:
                port(c);
                return;
            case State::file:
                // A file URL always has a host, which stays empty unless file_host sets one.
                url_.host = "";
                if (c == '/' || c == '\\') {
                    state_ = State::file_slash;
                } else {
                    // Without a slash, as in "file:x", the text is a path from its first
                    // character.
                    state_ = State::path;
                    --pointer_;
                }
                return;
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state_ = State::file_host;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                return;
            case State::file_host:
                file_host(c);
                return;
            case State::path_start:
                path_start(c);
                return;
            case State::path:
                path(c);
                return;
            case State::opaque_path:
                if (c == '?') {
                    url_.query = "";
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment = "";
                    state_ = State::fragment;
                } else if (c != kEof) {
                    // Each character is encoded on its own with the C0 control set and appended to
                    // the opaque path.
                    url_.opaque_path +=
                        percent_encode(std::string(1, static_cast<char>(c)), EncodeSet::c0_control);
                }
                return;
            case State::query:
                // The query is buffered raw and encoded in one go at '#' or at the end, using the
                // special-query set for special schemes.
                if (c == '#' || c == kEof) {
                    *url_.query += percent_encode(
                        buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
                    buffer_.clear();
                    if (c == '#') {
                        url_.fragment = "";
                        state_ = State::fragment;
                    }
                } else {
                    buffer_.push_back(static_cast<char>(c));
                }
                return;
            case State::fragment:
                if (c != kEof)
                    *url_.fragment +=
                        percent_encode(std::string(1, static_cast<char>(c)), EncodeSet::fragment);
                return;
        }
    }

    void authority(int c) {
        if (c == '@') {
            // A second '@' shows that the earlier one was part of the userinfo, so it is put back
            // as "%40" ahead of the text buffered since.
            if (at_sign_seen_)
                buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (const char b : buffer_) {
                // Only the first ':' separates username from password; later colons go into the
                // password, encoded.
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                const std::string encoded = percent_encode(std::string(1, b), EncodeSet::userinfo);
                (password_token_seen_ ? url_.password : url_.username) += encoded;
            }
            buffer_.clear();
        } else if (ends_component(c)) {
            if (at_sign_seen_ && buffer_.empty())
                throw UrlError("empty host");
            pointer_ -= static_cast<long>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_.push_back(static_cast<char>(c));
        }
    }

    void host(int c) {
        // A colon inside brackets belongs to an IPv6 address, not to the port.
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty())
                throw UrlError("empty host");
            url_.host = parse_url_host(buffer_, !special());
            buffer_.clear();
            state_ = State::port;
        } else if (ends_component(c)) {
            --pointer_;
            // Only special schemes refuse an empty host at this point.
            if (special() && buffer_.empty())
                throw UrlError("empty host");
            url_.host = parse_url_host(buffer_, !special());
            buffer_.clear();
            state_ = State::path_start;
        } else {
            if (c == '[')
                inside_brackets_ = true;
            if (c == ']')
                inside_brackets_ = false;
            buffer_.push_back(static_cast<char>(c));
        }
    }

    void port(int c) {
        if (is_ascii_digit(c)) {
            buffer_.push_back(static_cast<char>(c));
        } else if (ends_component(c)) {
            if (!buffer_.empty()) {
                // Leading zeros are allowed.
                unsigned long value = 0;
                for (const char digit : buffer_) {
                    value = value * 10 + static_cast<unsigned long>(digit - '0');
                    // The limit is checked after each digit, so a long run like
                    // "99999999999999999999" fails before value can wrap.
                    if (value > 65535)
                        throw UrlError("invalid port number");
                }
                const auto port = static_cast<uint16_t>(value);
                if (default_port(url_.scheme) == port)
                    url_.port.reset();
                else
                    url_.port = port;
                buffer_.clear();
            }
            state_ = State::path_start;
            --pointer_;
        } else {
            // Any other character, such as the 'x' in "h:8x", makes the port invalid.
            throw UrlError("invalid port number");
        }
    }

    void file_host(int c) {
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer_;
            if (is_windows_drive_letter(buffer_)) {
                // "file://C:/x": the drive letter belongs to the path, which takes the buffer.
                state_ = State::path;
            } else if (buffer_.empty()) {
                url_.host = "";
                state_ = State::path_start;
            } else {
                std::string host = parse_url_host(buffer_, false);
                if (host == "localhost")
                    host.clear();
                url_.host = std::move(host);
                buffer_.clear();
                state_ = State::path_start;
            }
        } else {
            buffer_.push_back(static_cast<char>(c));
        }
    }

    void path_start(int c) {
        // A special path always starts with a slash: a leading '/' or '\' is consumed, and any
        // other character is reread as the start of the first segment.
        if (special()) {
            state_ = State::path;
            if (c != '/' && c != '\\')
                --pointer_;
        } else if (c == '?') {
            url_.query = "";
            state_ = State::query;
        } else if (c == '#') {
            url_.fragment = "";
            state_ = State::fragment;
        } else if (c != kEof) {
            state_ = State::path;
            if (c != '/')
                --pointer_;
        }
    }

    void path(int c) {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
            // In the middle, "/a/b/../c" drops "b". At the end, "/a/b/.." also adds an empty last
            // segment, so it serializes as "/a/".
            if (is_double_dot(buffer_)) {
                shorten_path();
                if (!slash)
                    url_.path.emplace_back();
            } else if (is_single_dot(buffer_) && !slash) {
                url_.path.emplace_back();
            } else if (!is_single_dot(buffer_)) {
                // Only the first segment of a file path can be a drive letter; "C|" is stored as
                // "C:".
                if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
                    buffer_[1] = ':';
                url_.path.push_back(buffer_);
            }
            buffer_.clear();
            if (c == '?') {
                url_.query = "";
                state_ = State::query;
            } else if (c == '#') {
                url_.fragment = "";
                state_ = State::fragment;
            }
        } else {
            // Each character is encoded on its own before it is buffered, which is why the dot
            // tests also accept "%2e".
            buffer_ += percent_encode(std::string(1, static_cast<char>(c)), EncodeSet::path);
        }
    }

    std::string input_;
    long pointer_ = 0;
    State state_ = State::scheme_start;
    std::string buffer_;
    // These flags track the authority: whether an '@' has been seen, whether the userinfo ':' has
    // been seen, and whether a '[' is still open.
    bool at_sign_seen_ = false;
    bool password_token_seen_ = false;
    bool inside_brackets_ = false;
    Url url_;
};

}  // namespace

Url parse_url(std::string_view input) {
    return Parser(preprocess(input)).run();
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += *host;
        // port holds a value only when it differs from the scheme's default.
        if (port)
            out += ":" + std::to_string(*port);
    }
    if (has_opaque_path) {
        out += opaque_path;
    } else {
        // A host-less path whose first segment is empty would print as "//" and read back as an
        // authority; the "/." prefix keeps it a path.
        if (!host && path.size() > 1 && path[0].empty())
            out += "/.";
        for (const std::string& segment : path)
            out += "/" + segment;
    }
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

FormPairs Url::query_pairs() const {
    // An absent query gives no pairs.
    return query ? form_urldecode(*query) : FormPairs{};
}

void Url::append_query_pairs(const FormPairs& pairs) {
    // Creates an empty query if there was none, otherwise keeps the existing text, and returns a
    // reference to it.
    std::string& text = query.emplace(query.value_or(""));
    const std::string added = form_urlencode(pairs);
    // A '&' goes in only between two non-empty parts: appending "b=2" to "a=1" gives "a=1&b=2".
    // Appending no pairs still turns an absent query into an empty one.
    if (!text.empty() && !added.empty())
        text.push_back('&');
    text += added;
}

}  // namespace veltrin
