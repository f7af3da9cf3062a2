# Rewrites the generated parser so that each step moves its stack entry once. As
# generated, a push default-constructs an entry at the top of the stack and then moves the
# symbol into it, and a shift first moves the token into a temporary entry that is moved
# again: the entry is built in place instead, and a shift does it without a call. A
# reduction's result takes the entry of the rule's first symbol, where bison pops that
# entry and pushes a new one; it starts empty without bison's copy of the first value into
# it, which a cell answers by emptying itself (ValueCell.h); it is made with its location,
# and error recovery's copy of that location is taken only after an action's error. A
# pop of several entries moves the stack's end once. An entry is read from the
# stack's end: bison counts the stack's size (a division by the entry's size) at every
# read of a symbol, its state and location included; a push into its storage
# (ParserStack.h) is inline. The parse loop is written twice: a
# parse that is not traced runs a copy whose trace tests are constant (three a step
# otherwise), and a traced one runs bison's own, compiled unoptimised since only a trace
# reads it.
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
  "        for (; 0 < n; --n)\n          seq_.pop_back ();\n"
  "        if (0 < n)\n          seq_.pop (size_type (n));\n"
  "the stack's pop")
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
# The result is made with its location, which bison would set after a default
# construction and copy again for error recovery at every reduction; recovery reads that
# copy only after an action's error, so it is taken there, from the rule's symbols
# still on the stack.
patch_once(source
  "      stack_symbol_type yylhs;\n      yylhs.state = yy_lr_goto_state_ (yystack_[yylen].state, yyr1_[yyn]);\n"
  "      stack_symbol_type yylhs (yy_lr_goto_state_ (yystack_[yylen].state, yyr1_[yyn]),\n                               yystack_, yylen);\n"
  "the result's construction")
patch_once(source
  "      // Default location.\n      {\n        stack_type::slice range (yystack_, yylen);\n        YYLLOC_DEFAULT (yylhs.location, range, yylen);\n        yyerror_range[1].location = yylhs.location;\n      }\n"
  ""
  "the result's location")
patch_once(source
  "       this YYERROR.  */\n    yypop_ (yylen);\n"
  "       this YYERROR.  */\n    {\n      stack_type::slice range (yystack_, yylen);\n      YYLLOC_DEFAULT (yyerror_range[1].location, range, yylen);\n    }\n    yypop_ (yylen);\n"
  "the error's range after an action")
patch_once(source
  "      yypop_ (yylen);\n      yylen = 0;\n\n      // Shift the result of the reduction.\n      yypush_ (YY_NULLPTR, YY_MOVE (yylhs));\n"
  "      if (yylen)\n        {\n          yypop_ (yylen - 1);\n          stack_symbol_type& yytop = yystack_[0];\n          yytop.state = yylhs.state;\n          yytop.value = YY_MOVE (yylhs.value);\n          yytop.location = yylhs.location;\n        }\n      else\n        yystack_.emplace (YY_MOVE (yylhs));\n      yylen = 0;\n"
  "the reduction's push")

patch_once(header
  "      stack_symbol_type (state_type s, YY_MOVE_REF (symbol_type) sym);\n"
  "      stack_symbol_type (state_type s, YY_MOVE_REF (symbol_type) sym);\n      /// A reduction's result, located from the first to the last of the rule's n\n      /// symbols on top of the stack, or at the end of the symbol below for none.\n      template <typename Stack>\n      stack_symbol_type (state_type s, const Stack& stack, int n)\n        : super_type (s, n ? location_type (stack[n - 1].location.begin, stack[0].location.end)\n                           : location_type (stack[0].location.end))\n      {}\n"
  "the result's constructor")
patch_once(header
  "    typedef stack<stack_symbol_type> stack_type;\n"
  "    typedef stack<stack_symbol_type, parse::StackStorage<stack_symbol_type> > stack_type;\n"
  "the stack's container")
patch_once(header
  "    virtual int parse ();\n"
  "    virtual int parse ();\n    int parse_traced ();\n    int parse_quiet ();\n"
  "the parse's declaration")

set(parse_head "  int\n  Parser::parse ()\n  {\n")
set(parse_tail "\n  void\n  Parser::error (const syntax_error& yyexc)\n")
string(FIND "${source}" "${parse_head}" parse_begin)
string(FIND "${source}" "${parse_tail}" parse_end)
if(parse_begin EQUAL -1 OR parse_end LESS parse_begin)
  message(FATAL_ERROR "single_move_stack: the parse loop was not found in the generated parser")
endif()
string(LENGTH "${parse_head}" head_length)
math(EXPR body_begin "${parse_begin} + ${head_length}")
math(EXPR body_length "${parse_end} - ${body_begin}")
string(SUBSTRING "${source}" ${body_begin} ${body_length} parse_body)
string(SUBSTRING "${source}" 0 ${parse_begin} before_parse)
string(SUBSTRING "${source}" ${parse_end} -1 after_parse)
string(CONCAT source "${before_parse}"
  "  int\n  Parser::parse ()\n  {\n    return yydebug_ ? parse_traced () : parse_quiet ();\n  }\n\n"
  "#if defined __clang__\n  [[clang::optnone]]\n#elif defined __GNUC__\n  [[gnu::optimize (\"O0\")]]\n#endif\n"
  "  int\n  Parser::parse_traced ()\n  {\n" "${parse_body}" "\n"
  "  int\n  Parser::parse_quiet ()\n  {\n    constexpr bool yydebug_ = false;\n" "${parse_body}"
  "${after_parse}")

file(WRITE "${OUT_H}.tmp" "${header}")
file(RENAME "${OUT_H}.tmp" "${OUT_H}")
file(WRITE "${OUT_CPP}.tmp" "${source}")
file(RENAME "${OUT_CPP}.tmp" "${OUT_CPP}")
