#pragma once
// Host parsing and serializing of the URL Standard: domains (through UTS #46 processing),
// IPv4 addresses in all the forms browsers accept, IPv6 addresses and opaque hosts.

#include <string>
#include <string_view>

#include "providers/url_error.h"

namespace veltrin {

// The host as the URL's serialization writes it: a lower-case ASCII domain, a dotted IPv4
// address, a bracketed and compressed IPv6 address, or an opaque host. Throws UrlError.
std::string parse_url_host(std::string_view input, bool not_special);

}  // namespace veltrin
