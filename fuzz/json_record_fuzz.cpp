// The strict record reader on arbitrary text: a record of every field kind, a nested record, a
// list, a map and a bare value. Every outcome is a value or json::Error; anything else (a crash, a
// sanitizer report, another exception) is a finding.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.h"

namespace {

using namespace veltrin;

struct Inner {
    std::string id;
    std::optional<int32_t> weight;

    static Inner from_json(const json::Value& value) {
        Inner inner;
        json::read_record(value, "Inner",
                          {json::required("id", inner.id), json::optional("weight", inner.weight)});
        return inner;
    }
};

struct Sample {
    std::string name;
    bool enabled = false;
    uint16_t port = 0;
    uint64_t size = 0;
    int64_t offset = 0;
    double ratio = 0;
    float level = 0;
    std::vector<std::string> tags;
    std::vector<Inner> items;
    std::optional<Inner> extra;
    nlohmann::ordered_json raw;

    static Sample from_json(const json::Value& value) {
        Sample s;
        json::read_record(value, "Sample",
                          {json::required("name", s.name), json::required("enabled", s.enabled),
                           json::optional("port", s.port), json::optional("size", s.size),
                           json::optional("offset", s.offset), json::optional("ratio", s.ratio),
                           json::optional("level", s.level), json::optional("tags", s.tags),
                           json::optional("items", s.items), json::optional("extra", s.extra),
                           json::optional("raw", s.raw)});
        return s;
    }
};

template <typename T>
void try_decode(const json::Value& value) {
    try {
        (void)json::read_value<T>(value);
    } catch (const json::Error&) {
    }
}

}  // namespace

// Parsed once, then decoded in each shape: the text reader and the record reader are both covered
// at a quarter of the cost of reading the text four times.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<json::Value> value;
    try {
        value = json::parse(text);
    } catch (const json::Error&) {
        return 0;
    }
    try_decode<Sample>(*value);
    try_decode<std::vector<Inner>>(*value);
    try_decode<std::string>(*value);
    try {
        (void)json::read_map<uint32_t>(*value);
    } catch (const json::Error&) {
    }
    return 0;
}
