/*
 * Writes a shell script that records its arguments, prints a fixed text and exits with a fixed
 * status, and reads that record back for the test. The script puts its record in place only once
 * it is whole, so ran() can go by whether the file exists, and arguments() splits the record at
 * its NUL separators.
 */
#include "support/fake_program.h"

#include <glib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "support/shell_record.h"

namespace veltrin::test_support {

FakeProgram::FakeProgram(const std::filesystem::path& folder, const std::string& name,
                         const std::string& output, int status)
    : record_(folder / (name + ".args")) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / name;
    // Truncating means a script left by an earlier fake of the same name is replaced whole.
    std::ofstream out(script, std::ios::trunc);
    // Only shell built-ins besides /bin/mv: the tests may leave nothing else on PATH. Arguments
    // are NUL-separated so that a newline inside one cannot pass for two.
    out << "#!/bin/sh\n"
        << testing::write_record_whole("for a in \"$@\"; do printf '%s\\0' \"$a\"; done", record_)
        << "printf '%s' " << testing::shell_quoted(output) << "\n"
        << "exit " << status << "\n";
    out.close();
    // Without the execute bits the script could not be started as a program.
    std::filesystem::permissions(script, std::filesystem::perms(0755));
}

bool FakeProgram::ran() const {
    return std::filesystem::exists(record_);
}

std::vector<std::string> FakeProgram::arguments() const {
    std::ifstream in(record_, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    // Each argument ends with a NUL, so a record of "a\0b\0" gives "a" and "b". Bytes after the
    // last NUL are dropped, and an empty or missing record gives no arguments.
    for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(all.substr(start, end - start));
    return arguments;
}

}  // namespace veltrin::test_support
