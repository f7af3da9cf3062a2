# Rewrites the generated parser so that each step moves its stack entry once. As
# generated, a push default-constructs an entry at the top of the stack and then moves the
# symbol into it, and a shift first moves the token into a temporary entry that is moved
# again: the entry is built in place instead.
#   cmake -DIN_CPP=<bison output> -DIN_H=<its header> -DOUT_CPP=<patched source>
#         -DOUT_H=<patched header> -P single_move_stack.cmake
function(patch_once text_var from to what)
  string(FIND "${${text_var}}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "single_move_stack: ${what} was not found in the generated parser")
  endif()
  string(REPLACE "${from}" "${to}" patched "${${text_var}}")
  set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()

file(READ "${IN_H}" header)
patch_once(header
  "        seq_.push_back (T ());\n        operator[] (0).move (t);\n"
  "        seq_.push_back (YY_MOVE (t));\n      }\n\n      template <typename... Args>\n      void\n      emplace (Args&&... args)\n      {\n        seq_.emplace_back (std::forward<Args> (args)...);\n"
  "the stack's push")

file(READ "${IN_CPP}" source)
patch_once(source
  "    yypush_ (m, stack_symbol_type (s, std::move (sym)));\n"
  "    yystack_.emplace (s, std::move (sym));\n    if (m)\n      YY_SYMBOL_PRINT (m, yystack_[0]);\n"
  "the shift's push")

file(WRITE "${OUT_H}.tmp" "${header}")
file(RENAME "${OUT_H}.tmp" "${OUT_H}")
file(WRITE "${OUT_CPP}.tmp" "${source}")
file(RENAME "${OUT_CPP}.tmp" "${OUT_CPP}")
