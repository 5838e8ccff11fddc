#include "text/ip.h"

#include <arpa/inet.h>

#include <cstring>

namespace vesk::text {
namespace {

// inet_pton reads a C string: text with an embedded NUL would be cut short there, so it is
// refused first, as is anything longer than the longest address form.
constexpr size_t kMaxAddressText = 45;

bool parse(int family, std::string_view text) {
  if (text.empty() || text.size() > kMaxAddressText) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  char buf[kMaxAddressText + 1];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  unsigned char out[16];
  return inet_pton(family, buf, out) == 1;
}

}  // namespace

bool is_ipv4(std::string_view text) { return parse(AF_INET, text); }
bool is_ipv6(std::string_view text) { return parse(AF_INET6, text); }
bool is_ip_address(std::string_view text) { return is_ipv4(text) || is_ipv6(text); }

}  // namespace vesk::text
