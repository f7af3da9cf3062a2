# Rewrites the generated lexer so that a NUL byte inside a token costs the bytes read
# since the previous NUL, not the whole token so far. At each NUL the lexer recomputes
# its state by scanning the token again from its start (it cannot keep the state across
# the NUL's end-of-buffer check); the rewrite lets that walk resume where the previous
# one stopped within the same token (Scanner::resume_nul_walk / save_nul_walk).
#   cmake -DIN=<flex output> -DOUT=<patched source> -P resume_nul_scan.cmake
file(READ "${IN}" text)
set(loop "\tfor ( yy_cp = (yytext_ptr) + YY_MORE_ADJ; yy_cp < (yy_c_buf_p); ++yy_cp )")
set(resumed "\tyy_cp = (yytext_ptr) + YY_MORE_ADJ;\n\tCORVALA_RESUME_NUL_WALK(yy_cp, yy_current_state);\n\tfor ( ; yy_cp < (yy_c_buf_p); ++yy_cp )")
string(FIND "${text}" "${loop}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "resume_nul_scan: the lexer's state walk was not found in ${IN}")
endif()
string(REPLACE "${loop}" "${resumed}" text "${text}")
# The walk's end: save where it stopped, right before it answers.
set(tail "\t\t}\n\n\treturn yy_current_state;\n}\n\n/* yy_try_NUL_trans")
string(FIND "${text}" "${tail}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "resume_nul_scan: the end of the lexer's state walk was not found in ${IN}")
endif()
string(REPLACE "${tail}" "\t\t}\n\n\tCORVALA_SAVE_NUL_WALK(yy_cp, yy_current_state);\n\treturn yy_current_state;\n}\n\n/* yy_try_NUL_trans" text "${text}")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
