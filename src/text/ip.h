// IP address text forms.
#pragma once

#include <string_view>

namespace vesk::text {

// Strict dotted-decimal IPv4: four parts of 0 to 255, no leading zeros, nothing else.
bool is_ipv4(std::string_view text);
// IPv6 in its standard text forms (eight groups of 1 to 4 hex digits, one "::" run, an optional
// dotted IPv4 tail); no brackets, zone index or prefix length.
bool is_ipv6(std::string_view text);
// Either of the two; the whole text must be the address.
bool is_ip_address(std::string_view text);

}  // namespace vesk::text
