/*
 * Turns a toml++ table into TOML text. emit_toml runs one Emitter over the root table with an
 * empty key path and no header. Emitter::table writes a table's plain key/value lines first. It
 * then recurses into each sub-table and each element of an array of tables, pushing that key onto
 * the shared path so every header spells the full dotted path, and popping it afterwards. Values
 * below a key/value line go through append_inline, which recurses through arrays and inline tables
 * and sends every string and key through append_quoted, the one escaping routine. Output builds up
 * in a single string that is taken at the end.
 */
#include "setup_config/toml_emitter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace veltrin {

namespace {

// Only ASCII letters, digits, underscore and hyphen may stand unquoted; an empty key is quoted
// instead and comes out as "".
bool is_bare_key(std::string_view key) {
    if (key.empty())
        return false;
    for (const char c : key) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

// A basic string: quotes, backslashes and every control character escaped, the rest as is.
void append_quoted(std::string& out, std::string_view text) {
    // The check runs before the opening quote is appended, so a rejected string adds nothing to
    // out.
    if (!is_valid_utf8(text))
        throw TomlEmitError("a string is not valid UTF-8");
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", c);
                    out += escape;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void append_key(std::string& out, std::string_view key) {
    if (is_bare_key(key))
        out += key;
    else
        append_quoted(out, key);
}

// Shortest text that reads back as the same double; always recognisable as a float.
std::string float_text(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    // std::to_chars with no format or precision gives the shortest text that round-trips. 64 bytes
    // holds any double printed that way.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // With neither a dot nor an exponent the text would read back as an integer; for example 3.0
    // prints as "3" and becomes "3.0", while 1e+20 is left alone.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string date_text(const toml::date& date) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", unsigned{date.year},
                  unsigned{date.month}, unsigned{date.day});
    return buffer;
}

std::string time_text(const toml::time& time) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", unsigned{time.hour},
                  unsigned{time.minute}, unsigned{time.second});
    std::string text = buffer;
    // The fraction is printed as nine digits and its trailing zeros are cut; for example 500000000
    // ns gives ".500000000" and then ".5". Since the value is nonzero, a digit always stays after
    // the dot.
    if (time.nanosecond != 0) {
        std::snprintf(buffer, sizeof buffer, ".%09u", static_cast<unsigned>(time.nanosecond));
        std::string fraction = buffer;
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += fraction;
    }
    return text;
}

std::string offset_text(const toml::time_offset& offset) {
    if (offset.minutes == 0)
        return "Z";
    // The sign is taken off before splitting into hours and minutes; for example -330 gives
    // "-05:30".
    const int minutes = offset.minutes;
    const int size = minutes < 0 ? -minutes : minutes;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", minutes < 0 ? '-' : '+', size / 60,
                  size % 60);
    return buffer;
}

std::string date_time_text(const toml::date_time& value) {
    std::string text = date_text(value.date) + "T" + time_text(value.time);
    // With no offset the value is written as a local date-time.
    if (value.offset)
        text += offset_text(*value.offset);
    return text;
}

bool is_array_of_tables(const toml::node& node) {
    const toml::array* array = node.as_array();
    // An empty array is kept out, so it prints inline as "[]" on a key line rather than vanishing
    // as a section with no elements.
    return array != nullptr && !array->empty() && array->is_array_of_tables();
}

// A sub-table or an array of tables: printed in sections of its own, after the key/value lines.
bool is_section(const toml::node& node) {
    return node.is_table() || is_array_of_tables(node);
}

void append_inline(std::string& out, const toml::node& node);

void append_inline_array(std::string& out, const toml::array& array) {
    out += '[';
    bool first = true;
    for (const toml::node& element : array) {
        if (!first)
            out += ", ";
        first = false;
        append_inline(out, element);
    }
    out += ']';
}

void append_inline_table(std::string& out, const toml::table& table) {
    if (table.empty()) {
        out += "{}";
        return;
    }
    out += "{ ";
    bool first = true;
    for (const auto& [key, value] : table) {
        if (!first)
            out += ", ";
        first = false;
        append_key(out, key.str());
        out += " = ";
        append_inline(out, value);
    }
    out += " }";
}

// Headers cannot appear inside a value, so nested tables and arrays of tables are all written
// inline from here.
void append_inline(std::string& out, const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            append_quoted(out, node.as_string()->get());
            break;
        case toml::node_type::integer:
            out += std::to_string(node.as_integer()->get());
            break;
        case toml::node_type::floating_point:
            out += float_text(node.as_floating_point()->get());
            break;
        case toml::node_type::boolean:
            out += node.as_boolean()->get() ? "true" : "false";
            break;
        case toml::node_type::date:
            out += date_text(node.as_date()->get());
            break;
        case toml::node_type::time:
            out += time_text(node.as_time()->get());
            break;
        case toml::node_type::date_time:
            out += date_time_text(node.as_date_time()->get());
            break;
        case toml::node_type::array:
            append_inline_array(out, *node.as_array());
            break;
        case toml::node_type::table:
            append_inline_table(out, *node.as_table());
            break;
        case toml::node_type::none:
            throw TomlEmitError("a value has no type");
    }
}

// A key/value line; an array of two or more values takes one line per value.
void append_line(std::string& out, std::string_view key, const toml::node& value) {
    append_key(out, key);
    out += " = ";
    const toml::array* array = value.as_array();
    // Zero or one element stays on the key's line. Two or more are written one per line, each with
    // a trailing comma; for example ports = [80, 443] becomes "ports = [", "    80,", "    443,",
    // "]". Nested arrays inside still print inline.
    if (array != nullptr && array->size() >= 2) {
        out += "[\n";
        for (const toml::node& element : *array) {
            out += "    ";
            append_inline(out, element);
            out += ",\n";
        }
        out += "]\n";
        return;
    }
    append_inline(out, value);
    out += '\n';
}

// none is used only for the root, which never gets a header; array_element marks each [[...]]
// element.
enum class Header { none, table, array_element };

class Emitter {
  public:
    void table(const toml::table& table, std::vector<std::string_view>& path, Header header) {
        bool has_lines = false;
        // Records whether the table has any entry that prints as a key/value line.
        for (const auto& entry : table)
            has_lines = has_lines || !is_section(entry.second);

        // A sub-table holding only sections gets no header, because its children's headers already
        // name its path. An empty one still gets one so it is not lost. Every array element gets
        // [[...]], even when empty, since each such header starts a new element.
        if (header == Header::array_element ||
            (header == Header::table && (has_lines || table.empty())))
            append_header(path, header == Header::array_element);

        for (const auto& [key, value] : table) {
            if (!is_section(value))
                append_line(out_, key.str(), value);
        }
        for (const auto& [key, value] : table) {
            if (!is_section(value))
                continue;
            // path holds views into the document's keys, which stay valid for the whole emit_toml
            // call.
            path.push_back(key.str());
            if (const toml::table* sub = value.as_table()) {
                this->table(*sub, path, Header::table);
            } else {
                // is_section has already shown this is a non-empty array of tables, so each
                // element is a table.
                for (const toml::node& element : *value.as_array())
                    this->table(*element.as_table(), path, Header::array_element);
            }
            path.pop_back();
        }
    }

    std::string take() { return std::move(out_); }

  private:
    void append_header(const std::vector<std::string_view>& path, bool array_element) {
        // A blank line separates each section from what comes before it; when nothing has been
        // written yet, the header starts the text.
        if (!out_.empty())
            out_ += '\n';
        out_ += array_element ? "[[" : "[";
        bool first = true;
        for (const std::string_view key : path) {
            if (!first)
                out_ += '.';
            first = false;
            append_key(out_, key);
        }
        out_ += array_element ? "]]\n" : "]\n";
    }

    std::string out_;
};

}  // namespace

std::string emit_toml(const toml::table& document) {
    Emitter emitter;
    std::vector<std::string_view> path;
    emitter.table(document, path, Header::none);
    return emitter.take();
}

}  // namespace veltrin
