#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"
#include "tools/support/child_process.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

const std::string kScript = std::string(VELTRIN_SOURCE_DIR) + "/scripts/install-deps.sh";

// Stand-ins for the package tools: nothing counts as installed, and apt-get appends each call to
// apt-get.calls as "LC_ALL=<its value> <arguments>", then runs `update` or `install` for the step
// it was asked for (each a shell snippet that ends the call itself, or lets it succeed).
void add_package_tools(const FakePrograms& programs, const std::string& update,
                       const std::string& install = "") {
    const std::string dir = programs.dir().string();
    programs.add("dpkg-query", "exit 1");
    programs.add("apt-get", "dir=" + dir + "\n" +
                                R"(echo "LC_ALL=$LC_ALL $*" >> "$dir/apt-get.calls"
case " $* " in
  *" update "*)
)" + update + R"(
  ;;
  *" install "*)
)" + install + R"(
  ;;
esac
exit 0)");
}

std::vector<std::string> calls(const FakePrograms& programs) {
    std::istringstream text(read_text(programs.dir() / "apt-get.calls"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// The lock wait apt-get was given in a call, or none.
std::optional<int> lock_timeout(const std::string& call) {
    const std::string option = "DPkg::Lock::Timeout=";
    const size_t at = call.find(option);
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoi(call.substr(at + option.size()));
}

// Whether `out` has the line that says the installation waits for the lock `held` names, with the
// seconds left of its bound.
bool says_waiting(const std::string& out, const std::string& held) {
    const std::string start = "Waiting for the package manager's lock (up to ";
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) != 0 || !line.ends_with(" s): " + held))
            continue;
        const std::string seconds =
            line.substr(start.size(), line.size() - start.size() - held.size() - 5);
        if (!seconds.empty() && seconds.find_first_not_of("0123456789") == std::string::npos)
            return true;
    }
    return false;
}

ProgramResult install(const FakePrograms& programs, const EnvChanges& more = {}) {
    EnvChanges changes = {{"PATH", programs.dir().string() + ":/usr/bin:/bin"}};
    changes.insert(changes.end(), more.begin(), more.end());
    return run_program({"/bin/bash", kScript, "build"}, changes);
}

// apt-get refuses the package lists' lock at once, in the user's language unless it runs under
// the C locale. Under German the refusal is still known, said once, and the step tried again.
TEST(InstallDeps, WaitsForTheListsLockUnderAnyLanguageAndSaysSo) {
    FakePrograms programs;
    add_package_tools(programs, R"(
    [ -e "$dir/refused" ] && exit 0
    touch "$dir/refused"
    if [ "$LC_ALL" = C ]; then
      echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)' >&2
      echo 'E: Unable to lock directory /var/lib/apt/lists/' >&2
    else
      echo 'E: Sperre /var/lib/apt/lists/lock konnte nicht erlangt werden. Sie wird von Prozess 4242 (apt-get) gehalten.' >&2
    fi
    exit 100)");
    const ProgramResult run =
        install(programs, {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de"}, {"LC_ALL", std::nullopt}});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_TRUE(says_waiting(run.out,
                             "Could not get lock /var/lib/apt/lists/lock. It is held by "
                             "process 4242 (apt-get)"))
        << run.out;
    EXPECT_EQ(run.err.find("E: "), std::string::npos) << run.err;

    // The refused update again, then the install; each under the C locale, waiting for dpkg's own
    // lock as well with what is left of the one bound.
    const std::vector<std::string> made = calls(programs);
    ASSERT_EQ(made.size(), 3u) << read_text(programs.dir() / "apt-get.calls");
    const std::vector<std::string> steps = {" update", " update",
                                            " install -y --no-install-recommends "};
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].rfind("LC_ALL=C -q -o DPkg::Lock::Timeout=", 0), 0u) << made[i];
        EXPECT_NE(made[i].find(steps[i]), std::string::npos) << made[i];
        const std::optional<int> timeout = lock_timeout(made[i]);
        ASSERT_TRUE(timeout) << made[i];
        EXPECT_LE(*timeout, 900);
        EXPECT_GE(*timeout, 800);
    }
}

TEST(InstallDeps, AFailureThatIsNotALockEndsAtOnceWithItsText) {
    FakePrograms programs;
    add_package_tools(programs, "echo 'E: The repository is not signed.' >&2; exit 100");
    const ProgramResult run = install(programs);
    EXPECT_EQ(run.exit_status, 100);
    EXPECT_NE(run.err.find("E: The repository is not signed."), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Waiting"), std::string::npos) << run.out;
    const std::vector<std::string> made = calls(programs);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NE(made[0].find(" update"), std::string::npos) << made[0];
}

// apt-get waits for dpkg's lock itself. Unless it is told to be very quiet (-qq), it writes what it
// waits for at once, without a line end until its next line a second later; here there is no next
// line until the lock is let go, which happens only once the script has said that it waits.
TEST(InstallDeps, SaysAtOnceThatItWaitsForDpkgsLockWhileApt_getWaits) {
    FakePrograms programs;
    add_package_tools(programs, "", R"(
    case " $* " in
      *" -qq "*) ;;
      *) printf 'Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 812 (unattended-upgr)...' ;;
    esac
    tries=0
    until [ -e "$dir/let-go" ]; do
      tries=$((tries + 1))
      if [ $tries -gt 600 ]; then
        echo
        echo 'E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?' >&2
        exit 100
      fi
      sleep 0.1
    done
    echo)");
    tools_test::ChildProcess run({"/bin/bash", kScript, "build"},
                                 {"PATH=" + programs.dir().string() + ":/usr/bin:/bin"});
    const std::string held =
        "Could not get lock /var/lib/dpkg/lock-frontend. It is held by process "
        "812 (unattended-upgr)";
    const bool waiting_said = run.read_until([&] { return says_waiting(run.out(), held); }, 30s);
    EXPECT_TRUE(waiting_said) << "out: " << run.out() << "\nerr: " << run.err();
    std::ofstream(programs.dir() / "let-go").close();
    const std::optional<int> status = run.wait(30s);
    ASSERT_TRUE(status) << "the installation did not end once the lock was let go";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.out() << run.err();
    EXPECT_EQ(run.out().find("Waiting for cache lock"), std::string::npos) << run.out();
}

// The bound is one for the whole installation: what the update waited leaves that much less for
// the install's wait for dpkg's lock, which is never let go here.
TEST(InstallDeps, TheStepsShareOneBound) {
    FakePrograms programs;
    add_package_tools(programs, "sleep 2",
                      "echo 'E: Unable to acquire the dpkg frontend lock "
                      "(/var/lib/dpkg/lock-frontend), is another process using it?' >&2; exit 100");
    const ProgramResult run = install(programs, {{"VELTRIN_APT_LOCK_WAIT", "3"}});
    EXPECT_EQ(run.exit_status, 100);
    EXPECT_NE(run.err.find("E: Unable to acquire the dpkg frontend lock"), std::string::npos)
        << run.err;
    const std::vector<std::string> made = calls(programs);
    ASSERT_EQ(made.size(), 2u) << read_text(programs.dir() / "apt-get.calls");
    const std::optional<int> update_wait = lock_timeout(made[0]);
    const std::optional<int> install_wait = lock_timeout(made[1]);
    ASSERT_TRUE(update_wait && install_wait) << made[0] << "\n" << made[1];
    EXPECT_LE(*update_wait, 3);
    // Two of the three seconds went by in the update.
    EXPECT_LE(*install_wait, 1) << made[1];
}

}  // namespace
}  // namespace veltrin::testing
