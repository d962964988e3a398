// bcrypt reads at most the first 72 bytes of a password; a longer one must still save, and the
// saved hash must be the one bcrypt gives for those 72 bytes.

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "setup_config/support/writer_fixture.h"

namespace veltrin {
namespace {

// Whether `phrase` hashes to `hash` with the hash's own salt: how the agent core checks it.
bool verifies(const std::string& phrase, const std::string& hash) {
    auto work = std::make_unique<crypt_data>();
    const char* again = crypt_rn(phrase.c_str(), hash.c_str(), work.get(), sizeof(crypt_data));
    return again != nullptr && hash == again;
}

std::string long_password() {
    std::string password;
    for (int i = 0; password.size() < 600; ++i)
        password += "pässwörd-" + std::to_string(i) + " ";
    return password.substr(0, 600);
}

using LongPassword = test_support::WriterTest;

TEST_F(LongPassword, SavesAndVerifiesAgainstItsFirst72Bytes) {
    const std::string password = long_password();
    SetupConfigPayload choices = payload();
    choices.password_enabled = true;
    choices.password = password;
    ASSERT_EQ(save_error(choices), "saved");
    const std::string hash = saved()["server"]["password"].value_or(std::string());
    ASSERT_EQ(hash.size(), 60u) << hash;
    EXPECT_TRUE(hash.starts_with("$2b$12$"));
    EXPECT_TRUE(verifies(password.substr(0, 72), hash));
    EXPECT_TRUE(verifies(password.substr(0, 72) + "anything after", hash.c_str()));
    EXPECT_FALSE(verifies(password.substr(0, 71), hash));
}

}  // namespace
}  // namespace veltrin
