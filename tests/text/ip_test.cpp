/*
 * Runs one table of strings through the IPv4, IPv6 and combined address checks, with each row
 * giving the expected answer for the first two.
 */
#include "text/ip.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace ip_test {

TEST(Ip, AddressForms) {
  struct Case { std::string text; bool v4; bool v6; };
  const Case cases[] = {
      {"192.168.1.1", true, false},
      {"0.0.0.0", true, false},
      {"255.255.255.255", true, false},
      {"256.1.1.1", false, false},
      {"192.168.01.1", false, false},  // leading zero
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {" 1.2.3.4", false, false},
      {"1.2.3.4\n", false, false},
      {std::string("1.2.3.4\0junk", 12), false, false},
      {"::1", false, true},
      {"::", false, true},
      {"2001:db8::1", false, true},
      {"2001:DB8:0:0:8:800:200C:417A", false, true},
      {"::ffff:192.0.2.1", false, true},
      {"1:2:3:4:5:6:7:8", false, true},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"12345::1", false, false},
      {"1::2::3", false, false},
      {"[::1]", false, false},
      {"fe80::1%eth0", false, false},
      {"2001:db8::/32", false, false},
      {"0000:0000:0000:0000:0000:ffff:192.168.100.228", false, true},  // longest form
      {"0:0:0:0:0:ffff:192.168.100.228", false, true},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::is_ipv4(c.text), c.v4) << c.text;
    EXPECT_EQ(text::is_ipv6(c.text), c.v6) << c.text;
    // The combined check has no column of its own: it must equal the OR of the two, so "::1"
    // passes on v6 alone.
    EXPECT_EQ(text::is_ip_address(c.text), c.v4 || c.v6) << c.text;
  }
}

}  // namespace ip_test
}  // namespace vesk
