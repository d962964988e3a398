// The temporary-name rule of the stale-file sweep on arbitrary bytes: "FIRST/SECOND/NAME" gives
// two target file names and a folder entry. An entry taken as a temporary file of a target is
// that target's name in our pattern and of no other target, so a sweep never takes another
// file's temporary; and every name this process makes for a target is recognised as its own.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/temp_file_sweep.h"

namespace {

bool is_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The part after ".<target>.tmp-": "XXXXXX" or "<pid>-XXXXXX", six letters or digits.
bool is_pattern_tail(std::string_view tail) {
    if (tail.size() < 6)
        return false;
    for (char c : tail.substr(tail.size() - 6)) {
        if (!is_alphanumeric(c))
            return false;
    }
    if (tail.size() == 6)
        return true;
    const std::string_view pid = tail.substr(0, tail.size() - 7);
    if (tail[tail.size() - 7] != '-' || pid.empty())
        return false;
    for (char c : pid) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

void check_name(std::string_view name, std::string_view target) {
    const auto parsed = veltrin::parse_temp_file_name(name, target);
    if (!parsed)
        return;
    const std::string prefix = "." + std::string(target) + ".tmp-";
    if (target.empty() || !name.starts_with(prefix) || !is_pattern_tail(name.substr(prefix.size())))
        std::abort();
    if (parsed->writer && *parsed->writer <= 0)
        std::abort();
}

bool usable_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first_end = input.find('/');
    if (first_end == std::string_view::npos)
        return 0;
    const size_t second_end = input.find('/', first_end + 1);
    if (second_end == std::string_view::npos)
        return 0;
    const std::string_view first = input.substr(0, first_end);
    const std::string_view second = input.substr(first_end + 1, second_end - first_end - 1);
    const std::string_view name = input.substr(second_end + 1);

    check_name(name, first);
    check_name(name, second);
    if (first != second && veltrin::parse_temp_file_name(name, first) &&
        veltrin::parse_temp_file_name(name, second))
        std::abort();

    // This process's own name for the first target, its random part taken from the entry.
    if (!usable_file_name(first))
        return 0;
    std::string own = veltrin::temp_file_template(std::string("/folder/") + std::string(first));
    for (size_t i = 0; i < 6; ++i) {
        const char c = i < name.size() ? name[i] : 'x';
        own[own.size() - 6 + i] = is_alphanumeric(c) ? c : 'q';
    }
    const auto parsed = veltrin::parse_temp_file_name(own, first);
    if (!parsed || parsed->writer != ::getpid())
        std::abort();
    if (first != second && veltrin::parse_temp_file_name(own, second))
        std::abort();
    return 0;
}
