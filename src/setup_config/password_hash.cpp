#include "setup_config/password_hash.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

#include "common/os_error.h"

namespace veltrin {

namespace {

constexpr unsigned long kCost = 12;
constexpr size_t kSaltBytes = 16;
constexpr size_t kBcryptKeyBytes = 72;

void fill_random(char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(buffer + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw PasswordHashError(os_error_text(errno));
        }
        filled += static_cast<size_t>(got);
    }
}

}  // namespace

std::string hash_password(std::string_view password) {
    if (password.find('\0') != std::string_view::npos)
        throw PasswordHashError("the password contains a NUL character");

    char salt_bytes[kSaltBytes];
    fill_random(salt_bytes, sizeof salt_bytes);
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", kCost, salt_bytes, sizeof salt_bytes, setting, sizeof setting) ==
        nullptr)
        throw PasswordHashError(os_error_text(errno));

    // crypt_data is large (tens of kilobytes): kept off the stack.
    auto work = std::make_unique<crypt_data>();
    // bcrypt reads at most the first 72 bytes; the rest would only make crypt refuse a phrase
    // longer than its own limit, so it is dropped here and the hash is the same.
    const std::string phrase(password.substr(0, kBcryptKeyBytes));
    errno = 0;
    const char* hash = crypt_rn(phrase.c_str(), setting, work.get(), sizeof(crypt_data));
    if (hash == nullptr)
        throw PasswordHashError(os_error_text(errno != 0 ? errno : EINVAL));
    return hash;
}

}  // namespace veltrin
