#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "support/programs.h"
#include "support/temp_dir.h"
#include "tools/support/child_process.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

const std::string kScript = std::string(VELTRIN_SOURCE_DIR) + "/scripts/ctest-bounded.sh";

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A machine whose load never falls below its processor count: the test command's ctest, run with
// its load limit, runs the project's first test and then holds every other back for good, in
// silence, as the real one does at such a load (a stand-in ctest first on PATH; without the load
// limit it is the real ctest). The rest must still run once the bound has passed, the wait be
// said, and the first test's failure be neither run again nor lost.
TEST(CtestBounded, TestsHeldBackByALoadThatStaysHighStartAfterTheBoundAndTheWaitIsSaid) {
    test_support::TempDir project("veltrin-ctest-project");
    std::ofstream(project.path() / "CTestTestfile.cmake")
        << "add_test(first \"/bin/sh\" \"-c\" \"exit 3\")\n"
           "add_test(second \"/bin/sh\" \"-c\" \"echo second ran\")\n";
    FakePrograms programs;
    programs.add("ctest", R"(case " $* " in
  *" --test-load "*)
    /usr/bin/ctest --test-dir ")" +
                              project.path().string() +
                              R"(" -I 0,0,0,1
    exec sleep 600 ;;
esac
exec /usr/bin/ctest "$@")");

    tools_test::ChildProcess run(
        {"/bin/bash", kScript, "--test-dir", project.path().string(), "--output-on-failure"},
        {"PATH=" + programs.dir().string() + ":/usr/bin:/bin", "VELTRIN_TEST_LOAD_WAIT=2"});
    const std::string second_passed = "Test #2: second ";
    const bool second_ran =
        run.read_until([&] { return run.out().find(second_passed) != std::string::npos; }, 60s);
    ASSERT_TRUE(second_ran) << "the test held back never started\nout: " << run.out()
                            << "\nerr: " << run.err();
    const std::optional<int> status = run.wait(30s);
    ASSERT_TRUE(status) << "the test command did not end: " << run.out();

    const std::string out = run.out();
    const size_t said = out.find("The machine's load is ");
    ASSERT_NE(said, std::string::npos) << out;
    EXPECT_LT(said, out.find(second_passed)) << out;
    EXPECT_NE(out.find("processors or above: ctest holds new tests back (up to ", said),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Passed", out.find(second_passed)), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "Test #1: first "), 1u) << out;
    EXPECT_NE(out.find("Before the load limit was lifted, these tests failed:\n\t1:first"),
              std::string::npos)
        << out;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 8) << out << run.err();
    EXPECT_EQ(read_text(project.path() / "Testing/Temporary/LastTestsFailed.log"), "1:first\n");
}

}  // namespace
}  // namespace veltrin::testing
