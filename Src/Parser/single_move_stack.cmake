# Rewrites the generated parser so that each step moves its stack entry once. As
# generated, a push default-constructs an entry at the top of the stack and then moves the
# symbol into it, and a shift first moves the token into a temporary entry that is moved
# again: the entry is built in place instead, and a shift does it without a call. A
# reduction's result takes the entry of the rule's first symbol, where bison pops that
# entry and pushes a new one; it starts empty without bison's copy of the first value into
# it, which a cell answers by emptying itself (ValueCell.h). An entry is read from the
# stack's end: bison counts the stack's size (a division by the entry's size) at every
# read of a symbol, its state and location included.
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
patch_once(header
  "        return seq_[size_type (size () - 1 - i)];\n"
  "        return *(seq_.end () - 1 - i);\n"
  "the stack's random access")

file(READ "${IN_CPP}" source)
patch_once(source
  "    yypush_ (m, stack_symbol_type (s, std::move (sym)));\n"
  "    yystack_.emplace (s, std::move (sym));\n    if (m)\n      YY_SYMBOL_PRINT (m, yystack_[0]);\n"
  "the shift's push")
patch_once(source
  "    yypush_ (\"Shifting\", state_type (yyn), YY_MOVE (yyla));\n"
  "    yystack_.emplace (state_type (yyn), YY_MOVE (yyla));\n    YY_SYMBOL_PRINT (\"Shifting\", yystack_[0]);\n"
  "the lookahead's shift")
patch_once(source
  "      if (yylen)\n        yylhs.value = yystack_[yylen - 1].value;\n      else\n        yylhs.value = yystack_[0].value;\n"
  ""
  "the copy of the first value into the result")
patch_once(source
  "      yypop_ (yylen);\n      yylen = 0;\n\n      // Shift the result of the reduction.\n      yypush_ (YY_NULLPTR, YY_MOVE (yylhs));\n"
  "      if (yylen)\n        {\n          yypop_ (yylen - 1);\n          yystack_[0].move (yylhs);\n        }\n      else\n        yystack_.emplace (YY_MOVE (yylhs));\n      yylen = 0;\n"
  "the reduction's push")

file(WRITE "${OUT_H}.tmp" "${header}")
file(RENAME "${OUT_H}.tmp" "${OUT_H}")
file(WRITE "${OUT_CPP}.tmp" "${source}")
file(RENAME "${OUT_CPP}.tmp" "${OUT_CPP}")
