#pragma once
// A JSON document tree that keeps what the strict record reader needs and nlohmann's tree drops:
// every occurrence of a repeated key, in document order, and where each value ends in the text.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veltrin::json {

// Line (from 1) and column (bytes consumed on that line) as a reader reports them.
struct Position {
    size_t line = 0;
    size_t column = 0;
};

// Every reader failure: the message already carries " at line L column C" when the value came
// from text.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
  public:
    struct Null {};
    using Data = std::variant<Null, bool, int64_t, uint64_t, double, std::string, Array, Object>;

    Value() = default;
    explicit Value(Data data, std::optional<Position> end = std::nullopt)
        : data_(std::move(data)), end_(end) {}

    const Data& data() const { return data_; }
    Data& data() { return data_; }
    // Where the value ends in the source text; none for values built in memory.
    const std::optional<Position>& end() const { return end_; }
    // For objects: where each key ends, parallel to the members.
    std::vector<std::optional<Position>>& key_ends() { return key_ends_; }
    const std::vector<std::optional<Position>>& key_ends() const { return key_ends_; }

    bool is_null() const { return std::holds_alternative<Null>(data_); }
    const Object* object() const { return std::get_if<Object>(&data_); }
    const Array* array() const { return std::get_if<Array>(&data_); }
    const std::string* string() const { return std::get_if<std::string>(&data_); }

    // nlohmann trees carry no positions and no repeated keys.
    static Value from_nlohmann(const nlohmann::json& value);
    static Value from_nlohmann(const nlohmann::ordered_json& value);
    // A repeated key keeps its later value, as a map would.
    nlohmann::ordered_json to_nlohmann() const;

  private:
    Data data_;
    std::optional<Position> end_;
    std::vector<std::optional<Position>> key_ends_;
};

// Parses one JSON value with nothing after it but white space. No byte-order mark, nesting up
// to 128 levels. Errors read like "expected value at line 1 column 1".
Value parse(std::string_view text);

// The same for a page's command arguments: repeated keys are kept (a record still refuses a
// field given twice) but values carry no positions, since the page's text is not a file.
Value parse_arguments(std::string_view text);

// " at line L column C", or nothing without a position.
std::string where(const std::optional<Position>& position);

// How a value presents itself in a type error: "integer `5`", "string \"a\"", "null", "map".
std::string unexpected(const Value& value);

}  // namespace veltrin::json
