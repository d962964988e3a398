#pragma once
// Prints a TOML document in the form the agent core's configuration file is kept in: every table's
// keys in byte order, a table's own key/value lines before its sub-tables, a header only where a
// table has lines of its own (or none at all), and arrays of two or more values over several lines.
//
// toml++'s own printer keeps neither that order nor that layout, hence this one. Every string and
// key goes through one escaping routine, so no value can end up as more than one TOML value.

#include <stdexcept>
#include <string>

#include <toml++/toml.h>

namespace veltrin {

// A value that TOML text cannot hold, such as a string that is not UTF-8.
class TomlEmitError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws TomlEmitError; the text then describes the value.
std::string emit_toml(const toml::table& document);

}  // namespace veltrin
