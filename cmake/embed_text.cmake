# Writes OUT, a C++ source defining `const char* const NAMESPACE::SYMBOL` with the text of IN.
# Run as: cmake -DIN=file -DOUT=file.cpp -DNAMESPACE=ns -DSYMBOL=NAME -P embed_text.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")EMBEDDED\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN} at build time; edit that file instead.\n"
  "namespace ${NAMESPACE} {\nextern const char* const ${SYMBOL};\n"
  "const char* const ${SYMBOL} = R\"EMBEDDED(${text})EMBEDDED\";\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
