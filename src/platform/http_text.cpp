/*
 * Reads the charset parameter out of a Content-Type value and turns body bytes in that charset
 * into UTF-8 through an ICU converter. A charset that is empty or unknown, a body too long for
 * ICU's 32-bit length, or a failed conversion all fall back to lossy_utf8 on the raw bytes, so
 * some text always comes back.
 */
#include "platform/http_text.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

#include "common/text.h"

namespace veltrin {

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Lets unique_ptr close the converter on every return path of decode_text.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

std::string content_type_charset(std::string_view content_type) {
    // Each pass takes the text between one ';' and the next (or the end) as a parameter; e.g.
    // `text/html; Charset = "ISO-8859-1"` gives the name "charset" after trimming and lowering,
    // and the value ISO-8859-1 with its quotes removed. The first charset parameter wins, and its
    // value keeps its case.
    size_t start = content_type.find(';');
    while (start != std::string_view::npos) {
        const size_t end = content_type.find(';', start + 1);
        const std::string_view parameter = trim_blanks(content_type.substr(
            start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
        const size_t equals = parameter.find('=');
        if (equals != std::string_view::npos) {
            std::string name(trim_blanks(parameter.substr(0, equals)));
            for (char& c : name)
                c = ascii_lower(c);
            if (name == "charset") {
                std::string_view value = trim_blanks(parameter.substr(equals + 1));
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                return std::string(value);
            }
        }
        start = end;
    }
    return {};
}

std::string decode_text(std::string_view bytes, std::string_view charset) {
    // UnicodeString takes an int32_t length, so a longer body never goes through ICU.
    if (charset.empty() || bytes.size() > INT32_MAX)
        return lossy_utf8(bytes);
    UErrorCode status = U_ZERO_ERROR;
    const std::string name(charset);
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !converter)
        return lossy_utf8(bytes);
    const std::string_view canonical = ucnv_getName(converter.get(), &status);
    // ucnv_open accepts aliases; the canonical name shows a charset that is UTF-8 under another
    // spelling, which lossy_utf8 handles directly.
    if (U_FAILURE(status) || canonical == "UTF-8")
        return lossy_utf8(bytes);
    // Clears any warning left by the open and name calls, so the check below judges only the
    // conversion.
    status = U_ZERO_ERROR;
    const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(),
                                  status);
    if (U_FAILURE(status))
        return lossy_utf8(bytes);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace veltrin
