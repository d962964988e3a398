#pragma once
// Stand-ins for the dialog programs: a script that records its arguments, prints a fixed answer
// and exits with a fixed status.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrin::test_support {

class FakeProgram {
  public:
    // Writes `folder`/`name`; its record goes beside it.
    FakeProgram(const std::filesystem::path& folder, const std::string& name,
                const std::string& output, int status);

    // Whether it has run: its record is put in place whole, once the run has written it.
    bool ran() const;
    // The arguments of the last run, one per entry.
    std::vector<std::string> arguments() const;

  private:
    std::filesystem::path record_;
};

}  // namespace veltrin::test_support
