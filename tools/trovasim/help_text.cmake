# Writes OUT: trovasim_help::HeaderText over the leading comment of each of
# HEADERS (paths under DIR), its "// " marks taken off.
#   cmake -DDIR=... -DOUT=... -DHEADERS="boot/boot.h;gl/gl.h" -P trovasim/help_text.cmake
string(CONCAT code "// Made by help_text.cmake from the tools' headers; do not edit.\n#include <cstring>\n\n"
         "#include \"trovasim/help.h\"\n\nnamespace trovasim_help {\n\nconst char* HeaderText(const char* header) {\n")
foreach(h IN LISTS HEADERS)
  file(READ "${DIR}/${h}" content)
  string(REGEX MATCH "^(//[^\n]*\n)+" block "${content}")
  string(REGEX REPLACE "(^|\n)// ?" "\\1" block "${block}")
  string(APPEND code "  if (std::strcmp(header, \"${h}\") == 0)\n    return R\"help(${block})help\";\n")
endforeach()
string(APPEND code "  return \"\";\n}\n\n}  // namespace trovasim_help\n")
# Rewritten only when it changes, so that an unrelated header edit rebuilds nothing.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL code)
  file(WRITE "${OUT}" "${code}")
endif()
