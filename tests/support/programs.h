#pragma once
// Test helpers for running programs: a run with captured output and a changed environment, a
// program left running beside the test, and a folder of fake programs (shell scripts) to put
// first on PATH.

#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "support/shell_record.h"
#include "support/temp_dir.h"

extern char** environ;

namespace veltrin::testing {

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The test's environment with `changes` applied (a missing value removes the variable).
inline std::vector<std::string> changed_environment(const EnvChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [changed, value] : changes)
            replaced = replaced || changed == name;
        if (!replaced)
            result.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            result.push_back(name + "=" + *value);
    }
    return result;
}

struct ProgramResult {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// An argument vector and an environment as the spawn calls take them: pointers into texts that
// live as long as this.
class SpawnArguments {
  public:
    SpawnArguments(const std::vector<std::string>& argv, const EnvChanges& changes)
        : argv_texts_(argv), env_texts_(changed_environment(changes)) {
        for (std::string& arg : argv_texts_)
            argv_.push_back(arg.data());
        argv_.push_back(nullptr);
        for (std::string& entry : env_texts_)
            envp_.push_back(entry.data());
        envp_.push_back(nullptr);
    }
    SpawnArguments(const SpawnArguments&) = delete;
    SpawnArguments& operator=(const SpawnArguments&) = delete;

    gchar** argv() { return argv_.data(); }
    gchar** envp() { return envp_.data(); }

  private:
    std::vector<std::string> argv_texts_;
    std::vector<std::string> env_texts_;
    std::vector<gchar*> argv_;
    std::vector<gchar*> envp_;
};

inline ProgramResult run_program(const std::vector<std::string>& argv,
                                 const EnvChanges& changes = {}) {
    SpawnArguments spawn(argv, changes);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    ProgramResult result;
    if (g_spawn_sync(nullptr, spawn.argv(), spawn.envp(), G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                     &err, &status, nullptr)) {
        result.out = out != nullptr ? out : "";
        result.err = err != nullptr ? err : "";
        if (WIFEXITED(status))
            result.exit_status = WEXITSTATUS(status);
    }
    g_free(out);
    g_free(err);
    return result;
}

// A program running beside the test, its output going where the test's goes. It is killed
// (SIGKILL, which ends a stopped process too) and reaped when this ends, however the test ends.
class RunningProgram {
  public:
    RunningProgram(const std::vector<std::string>& argv, const EnvChanges& changes = {}) {
        SpawnArguments spawn(argv, changes);
        GPid pid = 0;
        if (!g_spawn_async(nullptr, spawn.argv(), spawn.envp(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                           nullptr, &pid, nullptr))
            throw std::runtime_error("could not start " + argv.front());
        pid_ = pid;
    }
    ~RunningProgram() {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fake programs in a folder of their own, removed at the end. Each recorder writes its arguments,
// one a line, to <folder>/<name>.args, and where its standard streams lead to <name>.fds.
class FakePrograms {
  public:
    FakePrograms() : folder_("veltrin-bin"), dir_(folder_.path()) {}
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    void add(const std::string& name, const std::string& body) const {
        const auto file = dir_ / name;
        std::ofstream(file, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
        chmod(file.c_str(), 0755);
    }

    // A program that records how it was run and exits with `status`. Each record is put in place
    // whole, so a test that finds one can read all of it.
    void add_recorder(const std::string& name, int status = 0) const {
        const std::filesystem::path base = dir_ / name;
        add(name, "PATH=/usr/bin:/bin\n" +
                      write_record_whole("printf '%s\\n' \"$@\"", base.string() + ".args") +
                      "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n" +
                      write_record_whole("printf '%s\\n' \"$fds\"", base.string() + ".fds") +
                      "exit " + std::to_string(status));
    }

    // Whether `name` has run: its record is there, and so whole.
    bool ran(const std::string& name) const {
        return std::filesystem::exists(dir_ / (name + ".args"));
    }
    // For a program the launcher leaves running after its call has been answered.
    bool wait_until_ran(const std::string& name,
                        std::chrono::seconds timeout = std::chrono::seconds(20)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ran(name)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::string args(const std::string& name) const { return read_text(dir_ / (name + ".args")); }
    std::string fds(const std::string& name) const { return read_text(dir_ / (name + ".fds")); }

  private:
    test_support::TempDir folder_;
    std::filesystem::path dir_;
};

}  // namespace veltrin::testing
