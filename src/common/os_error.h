#pragma once

#include <stdexcept>
#include <string>

namespace veltrin {

// "No such file or directory (os error 2)": how a failed system call reads in a message.
std::string os_error_text(int error_number);

// A failure of a file or process operation, already worded for a message.
class OsError : public std::runtime_error {
  public:
    explicit OsError(int error_number)
        : std::runtime_error(os_error_text(error_number)), code_(error_number) {}
    OsError(int error_number, const std::string& text)
        : std::runtime_error(text), code_(error_number) {}
    int code() const { return code_; }

  private:
    int code_;
};

}  // namespace veltrin
