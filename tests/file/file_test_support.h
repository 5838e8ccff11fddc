// Reads a fixture from tests/data.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vesk::filetest {

// Opens the file in binary mode so its bytes arrive unchanged, and throws when it cannot be
// opened, so a missing fixture is not mistaken for empty input.
inline std::string read_fixture(const std::string& relative) {
  std::ifstream in(std::string(VESK_TEST_DATA) + "/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + relative);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vesk::filetest
