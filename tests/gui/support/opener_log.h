#pragma once
// A fake URL opener first on PATH that adds each address it is given to a log, so a test sees
// every open in order, from whichever thread the launcher ran it and however late.

#include <string>
#include <vector>

#include "support/programs.h"

namespace veltrin::testing {

class OpenerLog {
  public:
    explicit OpenerLog(const FakePrograms& programs) : log_(programs.dir() / "opened-addresses") {
        programs.add("xdg-open", "printf '%s\\n' \"$1\" >> '" + log_.string() + "'");
    }

    // The addresses opened so far, one per run.
    std::vector<std::string> addresses() const {
        std::vector<std::string> found;
        const std::string text = read_text(log_);
        size_t start = 0;
        for (size_t end = text.find('\n'); end != std::string::npos;
             start = end + 1, end = text.find('\n', start)) {
            found.push_back(text.substr(start, end - start));
        }
        return found;
    }

  private:
    std::filesystem::path log_;
};

}  // namespace veltrin::testing
