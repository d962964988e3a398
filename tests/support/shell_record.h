#pragma once
// Shell text for fake programs that leave a record for a test to read. A record is written whole
// to a temporary name beside it and then renamed into place, so a test that sees the record sees
// all of it: a plain redirection creates the file before its content is written.

#include <filesystem>
#include <string>

namespace veltrin::testing {

// `text` as one single-quoted shell word.
inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Shell lines that run `commands` with their standard output going to `record`, which appears
// only once they have ended. The rename names /bin/mv itself: a test may leave nothing but its
// fake programs on PATH.
inline std::string write_record_whole(const std::string& commands,
                                      const std::filesystem::path& record) {
    const std::string final_name = shell_quoted(record.string());
    const std::string temporary = shell_quoted(record.string() + ".part-") + "$$";
    return "{ " + commands + "\n} > " + temporary + " && /bin/mv -f " + temporary + " " +
           final_name + "\n";
}

}  // namespace veltrin::testing
