/*
 * Fills a ServerConfig from a TOML file. read_file loads the whole file, toml++ parses it, and
 * each of the [server] table's bind and port replaces its default only when it is present and of
 * the right type. An unreadable file returns the defaults without a word, while a parse failure or
 * a bad value writes one warning line to stderr and keeps the default.
 */
#include "server_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <optional>

#include "output.h"
#include "unique_fd.h"

namespace veltrin::core_standin {
namespace {

std::optional<std::string> read_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string content;
    char buffer[8192];
    for (;;) {
        // Reads in 8 KiB chunks until read returns 0 at end of file; an interrupted read is
        // retried, and any other error makes the whole file count as unreadable.
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0)
            return content;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

void warn(const std::string& path, const std::string& what) {
    write_line(kStderr, "Warning: " + what + " in " + path + ", so the default is used.");
}

}  // namespace

ServerConfig read_server_config(const std::string& path) {
    ServerConfig config;
    const auto text = read_file(path);
    if (!text)
        return config;

    toml::table document;
    try {
        document = toml::parse(*text, path);
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        write_line(kStderr,
                   "Warning: " + path + " is not valid TOML (" + std::string(error.description()) +
                       " at line " + std::to_string(where.line) + ", column " +
                       std::to_string(where.column) + "), so the default address is used.");
        return config;
    }

    // Indexing a missing [server] table gives an empty view, so both lookups below find nothing
    // and the defaults stay.
    const auto server = document["server"];
    if (const auto bind = server["bind"]) {
        if (const auto value = bind.value_exact<std::string>()) {
            config.bind = *value;
        } else {
            warn(path, "[server] bind is not a string");
        }
    }
    if (const auto port = server["port"]) {
        // value_exact accepts only a TOML integer, so 8765.0 or "8765" is refused; 70000 is an
        // integer but fails the range check, and both cases get the same warning.
        const auto value = port.value_exact<std::int64_t>();
        if (value && *value >= 0 && *value <= 65535) {
            config.port = static_cast<std::uint16_t>(*value);
        } else {
            warn(path, "[server] port is not a whole number from 0 to 65535");
        }
    }
    return config;
}

}  // namespace veltrin::core_standin
