#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_lock.h"
#include "providers/base64.h"
#include "providers/support/lock_holder.h"
#include "providers/token_entry.h"
#include "providers/token_storage.h"
#include "support/process_state.h"
#include "support/programs.h"
#include "support/temp_home.h"
#include "support/zero_umask.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kCrypto = VELTRIN_SOURCE_DIR "/tests/providers/support/token_file_crypto.py";

// The independent reader: Debian's Python with its cryptography package.
testing::ProgramResult python_crypto(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", kCrypto};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(argv);
}

LauncherOAuthTokenEntry entry(std::string token) {
    LauncherOAuthTokenEntry e;
    e.access_token = std::move(token);
    return e;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

// The sanitizer's options for a writer run with a library preloaded before its runtime.
std::string asan_options_with_preload() {
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    return std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0";
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class TokenStorageTest : public ::testing::Test {
  protected:
    void SetUp() override { env_.unset("HOSTNAME"); }

    fs::path config() const { return home_.path() / ".veltrin" / "config.toml"; }
    fs::path tokens() const { return home_.path() / ".veltrin" / "oauth_tokens.json"; }
    // No file at this path: without HOSTNAME the machine has no identity.
    fs::path no_machine_id() const { return home_.path() / "no-machine-id"; }
    fs::path machine_id_file(const std::string& content) const {
        return home_.write("machine-id", content);
    }
    LauncherOAuthStorage storage(const fs::path& machine_id) const {
        return LauncherOAuthStorage(oauth_storage_path(config()), machine_id);
    }
    // set_token's failure text, or "" when it stored.
    std::string store_error(const LauncherOAuthStorage& s, const std::string& provider = "p") {
        try {
            s.set_token(provider, entry("t"));
        } catch (const TokenStorageError& e) {
            return e.what();
        }
        return "";
    }
    // The plain document that Python finds in the encrypted file under `identity`.
    std::string decrypted(const std::string& identity) {
        const auto result =
            python_crypto({"decrypt", identity, std::string(token_salt_label()), tokens()});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result.out.substr(result.out.find('\n') + 1);
    }

    TempHome home_;
    ScopedEnv env_;
};

constexpr const char* kOneEntry = R"({
  "openai": {
    "access_token": "at-1",
    "refresh_token": "rt-1",
    "expires_at": 1700003600,
    "scopes": [
      "openid",
      "profile"
    ],
    "account_id": "acc"
  }
})";

LauncherOAuthTokenEntry full_entry() {
    LauncherOAuthTokenEntry e;
    e.access_token = "at-1";
    e.refresh_token = "rt-1";
    e.expires_at = 1700003600;
    e.scopes = std::vector<std::string>{"openid", "profile"};
    e.account_id = "acc";
    return e;
}

TEST(TokenStoragePath, SitsBesideTheConfigurationFile) {
    EXPECT_EQ(oauth_storage_path("/h/.veltrin/config.toml"), "/h/.veltrin/oauth_tokens.json");
    EXPECT_EQ(oauth_storage_path("config.toml"), "config.toml/oauth_tokens.json");
}

TEST(TokenSalt, IsTheBuildSettingOfTwentyOneCharacters) {
    EXPECT_EQ(token_salt_label().size(), 21u);
}

TEST_F(TokenStorageTest, EncryptedLayoutIsOneBase64LineThatPythonDecrypts) {
    env_.set("HOSTNAME", "host-a");
    storage(no_machine_id()).set_token("openai", full_entry());

    const std::string text = read_file(tokens());
    EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
    const std::string bytes = base64_decode(text);
    EXPECT_EQ(bytes.size(), 12 + std::string(kOneEntry).size() + 16);
    const auto result =
        python_crypto({"decrypt", "host-a", std::string(token_salt_label()), tokens()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, std::to_string(bytes.size()) + " " +
                              std::to_string(std::string(kOneEntry).size()) + "\n" + kOneEntry);
    EXPECT_EQ(mode_of(tokens()), 0600u);

    // A new nonce for every write.
    storage(no_machine_id()).set_token("openai", full_entry());
    EXPECT_NE(read_file(tokens()), text);
    EXPECT_EQ(decrypted("host-a"), kOneEntry);
}

TEST_F(TokenStorageTest, WithoutAnIdentityTheFileIsThePlainDocument) {
    LauncherOAuthTokenEntry bare = entry("at");
    storage(no_machine_id()).set_token("github-copilot", bare);
    EXPECT_EQ(read_file(tokens()), R"({
  "github-copilot": {
    "access_token": "at",
    "refresh_token": null,
    "expires_at": null,
    "scopes": null,
    "account_id": null
  }
})");
    EXPECT_EQ(mode_of(tokens()), 0600u);
    EXPECT_EQ(storage(no_machine_id()).load().at("github-copilot"), bare);
}

TEST_F(TokenStorageTest, HostnameComesBeforeTheMachineIdentityFile) {
    const fs::path machine = machine_id_file("  machine-b\n");
    struct Case {
        std::optional<std::string> hostname;
        std::string identity;
    };
    const Case cases[] = {{"host-a", "host-a"}, {"", ""}, {std::nullopt, "machine-b"}};
    for (const auto& [hostname, identity] : cases) {
        if (hostname)
            env_.set("HOSTNAME", *hostname);
        else
            env_.unset("HOSTNAME");
        fs::remove(tokens());
        storage(machine).set_token("openai", full_entry());
        EXPECT_EQ(decrypted(identity), kOneEntry) << identity;
    }
}

TEST_F(TokenStorageTest, KeepsOtherEntriesDropsUnknownKeysAndReplacesTheSameProvider) {
    write_file(tokens(), R"(  {"other": {"access_token": "o", "extra": 1, "scopes": null},
                               "openai": {"access_token": "old"}})");
    env_.set("HOSTNAME", "host-a");
    storage(no_machine_id()).set_token("openai", full_entry());
    EXPECT_EQ(decrypted("host-a"), R"({
  "openai": {
    "access_token": "at-1",
    "refresh_token": "rt-1",
    "expires_at": 1700003600,
    "scopes": [
      "openid",
      "profile"
    ],
    "account_id": "acc"
  },
  "other": {
    "access_token": "o",
    "refresh_token": null,
    "expires_at": null,
    "scopes": null,
    "account_id": null
  }
})");
}

TEST_F(TokenStorageTest, ReadsAFileThePythonSideEncrypted) {
    env_.set("HOSTNAME", "host-a");
    fs::create_directories(tokens().parent_path());
    const auto encrypt = [this](const std::string& plain) {
        const auto written =
            python_crypto({"encrypt", "host-a", std::string(token_salt_label()), tokens(), plain});
        ASSERT_EQ(written.exit_status, 0) << written.err;
    };
    encrypt(R"({"core": {"access_token": "c"}})");
    const TokenEntries entries = storage(no_machine_id()).load();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at("core").access_token, "c");

    encrypt(R"(["p"])");
    EXPECT_EQ(store_error(storage(no_machine_id())),
              "invalid type: sequence, expected a map at line 1 column 5");
}

TEST_F(TokenStorageTest, UnreadableFilesFailAndStayByteIdentical) {
    env_.set("HOSTNAME", "host-a");
    storage(no_machine_id()).set_token("openai", full_entry());
    const std::string encrypted = read_file(tokens());

    struct Case {
        std::string content;
        bool with_key;
        std::string error;
    };
    const Case cases[] = {
        {encrypted, false, "No encryption key available"},
        {"", true, "Encrypted token data is too short"},
        {"", false, "No encryption key available"},
        {"  \n", true, "Invalid base64 length 3"},
        {encrypted + "\n", true, "Invalid base64 length " + std::to_string(encrypted.size() + 1)},
        {base64_encode("short"), true, "Encrypted token data is too short"},
        {base64_encode(std::string(20, 'x')), true, "Token decryption failed"},
        {"Zm9v\xFF===", true, "The token file is not valid UTF-8"},
        {" { not json", false, "key must be a string at line 1 column 4"},
        {R"({"p": {"refresh_token": "r"}})", true,
         "missing field `access_token` at line 1 column 28"},
        {R"({"p": {"access_token": "a", "access_token": "b"}})", true,
         "duplicate field `access_token` at line 1 column 42"},
        // Only text that starts with a brace is taken as the plain document.
        {R"(["p"])", false, "No encryption key available"},
    };
    for (const auto& c : cases) {
        write_file(tokens(), c.content, fs::perms(0600));
        if (c.with_key)
            env_.set("HOSTNAME", "host-a");
        else
            env_.unset("HOSTNAME");
        EXPECT_EQ(store_error(storage(no_machine_id())), c.error) << c.content;
        EXPECT_EQ(read_file(tokens()), c.content);
    }

    // Written under another machine's key.
    write_file(tokens(), encrypted, fs::perms(0600));
    env_.set("HOSTNAME", "host-b");
    EXPECT_EQ(store_error(storage(no_machine_id())), "Token decryption failed");
    EXPECT_EQ(read_file(tokens()), encrypted);
}

TEST_F(TokenStorageTest, OnlyARegularFileOfBoundedSizeIsRead) {
    fs::create_directories(tokens().parent_path());
    ASSERT_EQ(::mkfifo(tokens().c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(store_error(storage(no_machine_id())).starts_with("Not a regular file"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    fs::remove(tokens());

    fs::create_directories(tokens());
    EXPECT_EQ(store_error(storage(no_machine_id())), "Is a directory (os error 21)");
    fs::remove(tokens());

    write_file(tokens(), std::string(2 * 1024 * 1024, ' '));
    EXPECT_TRUE(store_error(storage(no_machine_id())).starts_with("File is larger than"));
}

TEST_F(TokenStorageTest, SaveFailuresNameTheFileAndLeaveNothingBehind) {
    // The configuration folder is a regular file: the token file's folder cannot be made.
    write_file(home_.path() / ".veltrin", "not a folder");
    EXPECT_EQ(
        store_error(storage(no_machine_id())),
        "Could not write the token file " + tokens().string() + ": Not a directory (os error 20)");
    EXPECT_EQ(read_file(home_.path() / ".veltrin"), "not a folder");
    fs::remove(home_.path() / ".veltrin");

    // The token file links to a name its folder takes, and so does the lock file beside it, but
    // not the longer name of the temporary file that the write starts with.
    const fs::path target = home_.path() / "elsewhere" / std::string(249, 't');
    fs::create_directories(target.parent_path());
    fs::create_directories(tokens().parent_path());
    fs::create_symlink(target, tokens());
    EXPECT_EQ(
        store_error(storage(no_machine_id())),
        "Could not write the token file " + target.string() + ": File name too long (os error 36)");
    EXPECT_EQ(names_in(target.parent_path()),
              std::set<std::string>{"." + std::string(249, 't') + ".lock"});
}

TEST_F(TokenStorageTest, ALockHeldByAnotherProgramIsWaitedForAtMostTheBound) {
    const fs::path lock_file = home_.path() / ".veltrin/.oauth_tokens.json.lock";
    write_file(tokens(), R"({"a": {"access_token": "1"}})");
    const LauncherOAuthStorage bounded(tokens(), no_machine_id(), std::chrono::milliseconds(300));
    // Held outright, or held with another waiting for it in turn: the store is refused either
    // way, naming the lock file.
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "held");
        const testing::LockHolder holder(lock_file);
        std::optional<testing::LockHolder> in_turn;
        if (queued)
            in_turn.emplace(lock_queue_file(lock_file));
        EXPECT_EQ(store_error(bounded), "Another program holds the lock file " +
                                            lock_file.string() + " (waited 300 ms).");
        EXPECT_EQ(read_file(tokens()), R"({"a": {"access_token": "1"}})");
    }
    // Once the other program lets go, the store goes through.
    EXPECT_EQ(store_error(bounded), "");
    EXPECT_EQ(bounded.load().size(), 2u);
}

TEST_F(TokenStorageTest, AWriterStoppedWhileItWaitsKeepsAFreeLockFromNoOne) {
    const fs::path lock_file = home_.path() / ".veltrin/.oauth_tokens.json.lock";
    fs::create_directories(lock_file.parent_path());
    std::future<void> unbounded;
    std::optional<testing::LockHolder> holder(std::in_place, lock_file);
    // A writer waits for the lock in turn, and is stopped (as a debugger would) while it waits.
    const testing::RunningProgram waiter({VELTRIN_TOKEN_WRITER_PATH, "w", "1"},
                                         {{"HOME", home_.path().string()}});
    ASSERT_TRUE(
        testing::comes_to_hold_flock(waiter.pid(), lock_queue_file(lock_file), seconds(20)));
    ASSERT_EQ(::kill(waiter.pid(), SIGSTOP), 0);
    ASSERT_TRUE(testing::is_stopped_within(waiter.pid(), seconds(20)));
    holder.reset();
    // The lock is free now: a store with the 10 s bound takes it, and so does one who waits
    // without bound, as the voice install does for its folder.
    EXPECT_EQ(store_error(storage(no_machine_id())), "");
    EXPECT_EQ(storage(no_machine_id()).load().count("p"), 1u);
    unbounded = std::async(std::launch::async, [&lock_file] { const FileLock lock(lock_file); });
    EXPECT_EQ(unbounded.wait_for(seconds(20)), std::future_status::ready);
    // Ending the waiter lets a taker that still waits go on, so the test never hangs.
}

TEST_F(TokenStorageTest, ALockFileThatCannotServeIsNamedInTheFailure) {
    const fs::path lock_file = home_.path() / ".veltrin/.oauth_tokens.json.lock";
    const std::string name = lock_file.string();
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[&] { fs::create_directories(lock_file); }, "The lock file " + name + " is a folder."},
        {[&] { fs::create_symlink(home_.path() / "elsewhere.lock", lock_file); },
         "The lock file " + name + " is a symbolic link, which is never followed."},
        {[&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0600), 0); },
         "The lock file " + name + " is not a regular file."},
        {[&] { fs::create_symlink(lock_file, lock_file); },
         "The lock file " + name + " is a symbolic link, which is never followed."},
        // The token file links into a regular file, so the lock beside its target cannot be made.
        {[&] {
             write_file(home_.path() / "plain", "not a folder");
             fs::create_symlink(home_.path() / "plain/tokens.json", tokens());
         },
         "Could not open the lock file " + (home_.path() / "plain/.tokens.json.lock").string() +
             ": Not a directory (os error 20)"},
    };
    for (const auto& [make, expected] : cases) {
        fs::create_directories(lock_file.parent_path());
        fs::remove_all(lock_file);
        fs::remove(tokens());
        make();
        EXPECT_EQ(store_error(storage(no_machine_id())), expected);
        EXPECT_FALSE(fs::exists(tokens())) << expected;
    }
    EXPECT_FALSE(fs::exists(home_.path() / "elsewhere.lock"));
    EXPECT_EQ(read_file(home_.path() / "plain"), "not a folder");
}

TEST_F(TokenStorageTest, ALockFileThatCannotBeCheckedIsNamedInTheFailure) {
    // The writer runs with the check of an open lock file failing, as on a failing disk.
    const std::string asan = asan_options_with_preload();
    const testing::ProgramResult result = testing::run_program(
        {VELTRIN_TOKEN_WRITER_PATH, "a", "1"}, {{"HOME", home_.path().string()},
                                                {"LD_PRELOAD", VELTRIN_REFUSE_LOCK_STAT_PATH},
                                                {"ASAN_OPTIONS", asan}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "store 1 failed: Could not check the lock file " +
                              (home_.path() / ".veltrin/.oauth_tokens.json.lock").string() +
                              ": Input/output error (os error 5)\n");
    EXPECT_FALSE(fs::exists(tokens()));
}

TEST_F(TokenStorageTest, ALinkedTokenFileStaysALinkAndItsTargetIsReplaced) {
    const fs::path target = home_.write("elsewhere/tokens.json", R"({"a": {"access_token": "1"}})");
    fs::create_directories(tokens().parent_path());
    fs::create_symlink(target, tokens());
    storage(no_machine_id()).set_token("b", entry("2"));
    EXPECT_TRUE(fs::is_symlink(tokens()));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(storage(no_machine_id()).load().size(), 2u);
    // No temporary file is left in either folder, and the lock file lies beside the file that is
    // replaced, so every path to it takes the same lock.
    EXPECT_EQ(names_in(target.parent_path()),
              (std::set<std::string>{"tokens.json", ".tokens.json.lock"}));
    EXPECT_EQ(names_in(tokens().parent_path()), std::set<std::string>{"oauth_tokens.json"});
}

TEST_F(TokenStorageTest, ConcurrentStoresKeepEveryEntry) {
    env_.set("HOSTNAME", "host-a");
    constexpr int kThreads = 8;
    constexpr int kRounds = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int r = 0; r < kRounds; ++r)
                storage(no_machine_id())
                    .set_token("p" + std::to_string(t) + "-" + std::to_string(r), entry("x"));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(storage(no_machine_id()).load().size(), static_cast<size_t>(kThreads * kRounds));
}

TEST_F(TokenStorageTest, AWriterGetsInThoughAnotherTakesTheLockAgainTheMomentItLetsGo) {
    // The other program holds the lock for 250 ms at a time and takes it again at once, so it
    // lies free for microseconds four times a second: a store that only tried now and then would
    // hardly ever hit one of them within its bound, though the lock is never held for long.
    const fs::path lock_file = home_.path() / ".veltrin/.oauth_tokens.json.lock";
    fs::create_directories(lock_file.parent_path());
    const testing::RunningProgram other({VELTRIN_LOCK_CYCLER_PATH, lock_file.string(), "250"});
    ASSERT_TRUE(testing::comes_to_hold_flock(other.pid(), lock_file, seconds(20)));
    const LauncherOAuthStorage bounded(tokens(), no_machine_id(), seconds(2));
    EXPECT_EQ(store_error(bounded), "");
    EXPECT_EQ(bounded.load().count("p"), 1u);
}

TEST_F(TokenStorageTest, WritersInTwoProcessesKeepEveryEntry) {
    // Each writer is a process of its own storing one new provider after another, as two
    // launchers, or a launcher and a tool, finishing sign-ins on one account would. Each store's
    // flushes are slow, so a writer holds the lock for a while and takes it again as soon as it
    // has let it go: one writer alone holds it far longer than the 10 s that the other would wait
    // if it got the lock only by trying at the right moment.
    constexpr int kStores = 150;
    const std::string asan = asan_options_with_preload();
    const auto writer = [this, &asan](const std::string& prefix) {
        return std::async(std::launch::async, [this, prefix, asan] {
            return testing::run_program(
                {VELTRIN_TOKEN_WRITER_PATH, prefix, std::to_string(kStores)},
                {{"HOME", home_.path().string()},
                 {"HOSTNAME", "host-a"},
                 {"LD_PRELOAD", VELTRIN_SLOW_FLUSH_PATH},
                 {"ASAN_OPTIONS", asan}});
        });
    };
    auto first = writer("a");
    auto second = writer("b");
    for (auto* run : {&first, &second}) {
        const testing::ProgramResult result = run->get();
        EXPECT_EQ(result.exit_status, 0) << result.err;
    }
    env_.set("HOSTNAME", "host-a");
    const TokenEntries entries = storage(no_machine_id()).load();
    std::vector<std::string> missing;
    for (const char* prefix : {"a", "b"}) {
        for (int n = 1; n <= kStores; ++n) {
            const std::string provider = std::string(prefix) + "-" + std::to_string(n);
            const auto found = entries.find(provider);
            if (found == entries.end() ||
                found->second.access_token != "access-" + std::to_string(n))
                missing.push_back(provider);
        }
    }
    EXPECT_EQ(entries.size(), 2u * kStores);
    EXPECT_TRUE(missing.empty()) << missing.size() << " entries lost, the first "
                                 << missing.front();
}

using testing::ZeroUmask;

// The token file that a store would write for `entries`, plain or sealed under a key.
size_t written_size(const TokenEntries& entries, bool sealed) {
    const size_t plain = print_token_document(entries).size();
    // Standard base64 of the 12-byte nonce, the ciphertext and the 16-byte tag.
    return sealed ? 4 * ((12 + plain + 16 + 2) / 3) : plain;
}

TEST_F(TokenStorageTest, AStoreThatTheReaderWouldRefuseIsRefusedAndTheFileKept) {
    constexpr size_t kLimit = 1024 * 1024;  // what the reader accepts
    const std::string refused =
        "The token file would be larger than 1048576 bytes, so the "
        "token was not stored";
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "encrypted" : "plain");
        if (sealed)
            env_.set("HOSTNAME", "host-a");
        else
            env_.unset("HOSTNAME");
        // The first provider's token is sized so that storing "b" next makes the file exactly as
        // large as the reader allows; one character more would take it past.
        const auto with_token = [](size_t length) {
            TokenEntries entries;
            entries.insert_or_assign("a", entry(std::string(length, 'x')));
            entries.insert_or_assign("b", entry("t"));
            return entries;
        };
        const size_t fixed_part = print_token_document(with_token(0)).size();
        // Sealing adds the nonce and the tag, then base64 turns each 3 bytes into 4.
        const size_t length = (sealed ? kLimit / 4 * 3 - 12 - 16 : kLimit) - fixed_part;
        ASSERT_EQ(written_size(with_token(length), sealed), kLimit);
        ASSERT_GT(written_size(with_token(length + 1), sealed), kLimit);

        fs::remove(tokens());
        storage(no_machine_id()).set_token("a", entry(std::string(length, 'x')));
        EXPECT_EQ(store_error(storage(no_machine_id()), "b"), "");
        EXPECT_EQ(fs::file_size(tokens()), kLimit);
        EXPECT_TRUE(storage(no_machine_id()).load() == with_token(length));

        fs::remove(tokens());
        storage(no_machine_id()).set_token("a", entry(std::string(length + 1, 'x')));
        const std::string before = read_file(tokens());
        EXPECT_EQ(store_error(storage(no_machine_id()), "b"), refused);
        EXPECT_TRUE(read_file(tokens()) == before) << "the refused store changed the file";
        EXPECT_EQ(store_error(storage(no_machine_id()), "c"), refused);
    }

    // A plain file just under the limit grows by a third when a key seals it on the next store.
    env_.unset("HOSTNAME");
    fs::remove(tokens());
    storage(no_machine_id()).set_token("a", entry(std::string(kLimit - 1000, 'x')));
    const std::string plain = read_file(tokens());
    env_.set("HOSTNAME", "host-a");
    EXPECT_EQ(store_error(storage(no_machine_id()), "b"), refused);
    EXPECT_TRUE(read_file(tokens()) == plain) << "the refused store changed the file";
}

TEST_F(TokenStorageTest, TheDataFolderIsCreatedPrivateAndAnExistingOneKeepsItsMode) {
    const ZeroUmask open_mask;
    storage(no_machine_id()).set_token("a", entry("1"));
    EXPECT_EQ(mode_of(tokens().parent_path()), 0700u);
    EXPECT_EQ(mode_of(tokens()), 0600u);

    ASSERT_EQ(::chmod(tokens().parent_path().c_str(), 0755), 0);
    storage(no_machine_id()).set_token("b", entry("2"));
    EXPECT_EQ(mode_of(tokens().parent_path()), 0755u);
}

}  // namespace
}  // namespace veltrin
