# Writes the prelude of generated sources into a C++ unit of the library, as one string.
file(READ ${IN} CORVALA_PRELUDE_CONTENT)
file(WRITE ${OUT}.tmp "// Generated from compiled_prelude.h: do not edit.\n"
  "extern const char* const corvala_compiled_prelude_text;\n"
  "const char* const corvala_compiled_prelude_text = R\"corvala_prelude(${CORVALA_PRELUDE_CONTENT})corvala_prelude\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
