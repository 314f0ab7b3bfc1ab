# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=SYMBOL -P embed.cmake
# Writes the bytes of INPUT as `extern const unsigned char SYMBOL[]` and SYMBOL_SIZE.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n"
  "extern const unsigned char ${NAME}[] = {\n${bytes}};\nextern const std::size_t ${NAME}_SIZE = ${size};\n")
