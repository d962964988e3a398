/*
 * Fills a string of the requested length from OpenSSL's RAND_bytes, and throws instead of
 * returning bytes whenever the generator reports failure.
 */
#include "providers/secure_random.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace veltrin {

std::string secure_random_bytes(size_t count) {
    std::string bytes(count, '\0');
    // RAND_bytes returns 1 only on success; any other result throws.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("The secure random generator failed");
    return bytes;
}

}  // namespace veltrin
