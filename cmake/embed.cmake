# Turns one file into a C++ source holding its bytes: invoked as
#   cmake -DIN=<file> -DOUT=<source> -DSYM=<identifier> -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <string_view>\n"
  "namespace vesk::assets {\nstatic const unsigned char ${SYM}Bytes[] = {\n${bytes}0x00};\n"
  "extern const std::string_view ${SYM};\n"
  "const std::string_view ${SYM}(reinterpret_cast<const char*>(${SYM}Bytes), ${size});\n}\n")
