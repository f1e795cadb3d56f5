# Writes a C++ source whose function NAME() returns the text of INPUT.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DNAME=fn -P embed_text.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")dptext\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}. Do not edit.
#include <string_view>

namespace ${NAMESPACE} {

std::string_view ${NAME}() {
  static constexpr std::string_view kText = R\"dptext(${content})dptext\";
  return kText;
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
