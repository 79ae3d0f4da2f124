# Writes a C++ source that holds INPUT's bytes and a function SYMBOL() returning them as a
# std::string_view. With CRLF set, line feeds are written as CR LF.
# cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... [-DCRLF=ON] -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
if(CRLF)
  string(REPLACE "'\\x0d','\\x0a'," "'\\x0a'," bytes "${bytes}")
  string(REPLACE "'\\x0a'," "'\\x0d','\\x0a'," bytes "${bytes}")
endif()
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n  " bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
"// Generated from ${name}; edit that file instead.\n"
"#include <string_view>\n\n"
"namespace orv::server {\n\n"
"namespace {\n"
"constexpr char kBytes[] = {\n  ${bytes}'\\0'};\n"
"}  // namespace\n\n"
"std::string_view ${SYMBOL}() {\n"
"  return {kBytes, sizeof kBytes - 1};\n"
"}\n\n"
"}  // namespace orv::server\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
