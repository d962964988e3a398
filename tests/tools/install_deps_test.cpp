#include <gtest/gtest.h>

#include <string>

#include "support/programs.h"

namespace veltrin::testing {
namespace {

const std::string kScript = std::string(VELTRIN_SOURCE_DIR) + "/scripts/install-deps.sh";

// Stand-ins for the package tools: nothing counts as installed, and apt-get writes each call's
// arguments to apt-get.calls. Its update is refused for a lock `refusals` times, as apt-get
// refuses while automatic updates hold the package lists just after a machine boots.
void add_package_tools(const FakePrograms& programs, int refusals, const std::string& failure) {
    const std::string dir = programs.dir().string();
    programs.add("dpkg-query", "exit 1");
    programs.add("apt-get", "echo \"$*\" >> " + dir + "/apt-get.calls\n" + "refused=$(cat " + dir +
                                "/refused 2>/dev/null || echo 0)\n" +
                                "case \"$*\" in *' update '*) ;; *) exit 0 ;; esac\n" +
                                "if [ \"$refused\" -lt " + std::to_string(refusals) + " ]; then\n" +
                                "  echo $((refused + 1)) > " + dir + "/refused\n" + "  echo '" +
                                failure + "' >&2\n" + "  exit 100\n" + "fi\n" + "exit 0");
}

ProgramResult install(const FakePrograms& programs) {
    return run_program({"/bin/bash", kScript, "build"},
                       {{"PATH", programs.dir().string() + ":/usr/bin:/bin"}});
}

TEST(InstallDeps, WaitsForThePackageManagersLockAndSaysSo) {
    FakePrograms programs;
    add_package_tools(programs, 1,
                      "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 "
                      "(apt-get)");
    const ProgramResult run = install(programs);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Waiting for the package manager's lock (up to 900 s): Could not get "
                           "lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"),
              std::string::npos)
        << run.out;
    const std::string calls = read_text(programs.dir() / "apt-get.calls");
    // The refused update again, then the install; each waits for dpkg's own lock as well.
    EXPECT_EQ(calls.find("-o DPkg::Lock::Timeout=900 update -qq\n"
                         "-o DPkg::Lock::Timeout=900 update -qq\n"
                         "-o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "),
              0u)
        << calls;
}

TEST(InstallDeps, AFailureThatIsNotALockEndsAtOnceWithItsText) {
    FakePrograms programs;
    add_package_tools(programs, 1, "E: The repository is not signed.");
    const ProgramResult run = install(programs);
    EXPECT_EQ(run.exit_status, 100);
    EXPECT_NE(run.err.find("E: The repository is not signed."), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Waiting"), std::string::npos) << run.out;
    EXPECT_EQ(read_text(programs.dir() / "apt-get.calls"),
              "-o DPkg::Lock::Timeout=900 update -qq\n");
}

}  // namespace
}  // namespace veltrin::testing
