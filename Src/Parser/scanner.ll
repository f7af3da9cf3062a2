/* The lexical rules of the score language. Rules are listed in priority order: the
 * longest match wins, and at equal length the rule listed first. */

%{
#include "Parser/scanner.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Parser/keywords.h"
#include "Parser/parsedriver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

using token = yy::Parser::token;

#define YY_USER_ACTION on_match();
// A refill fills the whole free room of the buffer, which doubles when one token fills
// it: the lexer rescans the token read so far after every refill, so refills of a fixed
// size would make a long token cost the square of its length.
#define YY_READ_BUF_SIZE (1 << 30)
// Used by the lexer's state walk at NUL bytes (see the head of scanner.skl); every lexer
// object of this class is a Scanner.
#define CORVALA_RESUME_NUL_WALK(cp, state)                                                     \
    static_cast<Scanner*>(this)->resume_nul_walk(yytext_ptr, YY_CURRENT_BUFFER, yy_start, cp,  \
                                                 yy_c_buf_p, state, yy_last_accepting_cpos,    \
                                                 yy_last_accepting_state)
#define CORVALA_SAVE_NUL_WALK(cp, state)                                                       \
    static_cast<Scanner*>(this)->save_nul_walk(yytext_ptr, YY_CURRENT_BUFFER, yy_start, cp,    \
                                               state, yy_last_accepting_cpos,                  \
                                               yy_last_accepting_state)
%}

%option c++ prefix="Corvala" yyclass="Scanner"
%option noyywrap nodefault yylineno debug 8bit batch never-interactive nounistd warn
%option full ecs

%x SC_SCORE SC_COMMENT SC_COMPUTED_INCLUDE SC_MACRO_CALL_OPEN SC_MACRO_ARGS
%x SC_MACRO_NAME SC_MACRO_PARAMS SC_MACRO_OPEN SC_MACRO_BODY SC_SKIP
%x SC_FAUST_HEAD SC_FAUST_BODY SC_XML_MARKUP SC_XML_DATA

BLANK       [ \t]
DIGIT       [0-9]
IDSTART     [A-Za-z_!#'~\x80-\xBF\xC3\xE2]
IDCHAR      [A-Za-z0-9_!#'+\-./>?~\x80-\xBF\xC3\xE2]
IDENT       {IDSTART}{IDCHAR}*
SIMPLE      [A-Za-z_][A-Za-z0-9_]*
EXPONENT    [eE][+-]?{DIGIT}+
FLOAT       ({DIGIT}+"."{DIGIT}*{EXPONENT}?|"."{DIGIT}+{EXPONENT}?|{DIGIT}+{EXPONENT})
DLW         [A-Za-z_\-'\x80-\xBF\xC3\xE2]
DLWX        [A-Za-z0-9_\-'!#*+./?~\x80-\xBF\xC3\xE2]
LSTART      [A-Za-z_#'?~\x80-\xBF\xC3\xE2]
LCHAR       [A-Za-z0-9_\-#'?~\x80-\xBF\xC3\xE2!&+<>]
LMARK       [!&+<>]
LINE_TAIL   {BLANK}*(("//"|";")[^\n]*)?\n
CCOMMENT    "/*"([^*]|"*"+[^*/])*"*"+"/"
WS          ([ \t\r\n]|"//"[^\n]*|";"[^\n]*|{CCOMMENT})
DQSTRING    \"([^"\\]|\\.)*\"
SQSTRING    '([^'\\]|\\.)*'
XMLNAME     [A-Za-z_\x80-\xFF][A-Za-z0-9\-.:_\x80-\xFF]*
XMLCOMMENT  "<!--"([^-]|"-"[^-])*"-->"

%%

%{
    // Unless the grammar's call took its start already (quick_start).
    if (!std::exchange(token_started_, false)) {
        if (int code = start_token()) return code;
        if (YY_START == SC_SCORE) {
            if (int code = quick_token()) return code;
        }
    }
%}

<INITIAL>.|\n               { yyless(0); BEGIN(SC_SCORE); }

<SC_SCORE>{
"\xEF\xBB\xBF"              { /* byte-order mark */ }
"//"[^\n]*                  { location->step(); }
";"[^\n]*                   { location->step(); }
"/*"                        { comment_return_state = YY_START; BEGIN(SC_COMMENT); }
(?i:"#insert"|"#include")[ \t\r]+ {
                              BEGIN(SC_COMPUTED_INCLUDE);
                              return token::TOK_COMPUTED_INCLUDE;
                            }
(?i:"@insert"|"@include"|"@insert_once"|"@include_once")[ \t\r]+({DQSTRING}|[^ \t\n"][^ \t\n]*) {
                              begin_include_file(file_from_line(yytext, driver->file_dir));
                            }
^"#"[ \t\r]*(?i:"if")       { return token::TOK_HASH_IF; }
^"#"[ \t\r]*(?i:"else"){WS}+ { BEGIN(SC_SKIP); }
^"#"[ \t\r]*(?i:"endif"){WS}+ { /* end of a section that was read */ }
(?i:"@uid(")[$@]?{IDENT}")" {
                              std::string name(yytext + 5, yyleng - 6);
                              give_back(name + "_" + std::to_string(driver->raise_unique_counter()));
                            }
(?i:"@lid(")[$@]?{IDENT}")" {
                              std::string name(yytext + 5, yyleng - 6);
                              give_back(name + "_" + std::to_string(driver->unique_counter()));
                            }
(?i:"@macro_def")[ \t\r]+   { BEGIN(SC_MACRO_NAME); }
(?i:"<undef>")              { return token::TOK_UNDEF; }
(?i:"@dsp_def")             { return token::TOK_AT_DSP_DEF; }
(?i:"@faust_def")           { BEGIN(SC_FAUST_HEAD); return token::TOK_AT_FAUST_DEF; }
(?i:"xml::")                { return token::TOK_XML; }
(?i:"json::")               { return token::TOK_JSON; }
(?i:"explicit::")           { value->emplace<bool>(false); return token::TOK_IMPLICIT; }
(?i:"implicit::")           { value->emplace<bool>(true); return token::TOK_IMPLICIT; }
(?i:"corvala::")[!A-Za-z_][!.0-9?A-Za-z_]* { set_text(std::string_view(yytext, yyleng)); return token::TOK_INTERNAL_COMMAND; }
(?i:"faust::"){SIMPLE}      { set_text(std::string_view(yytext, yyleng)); return token::TOK_FAUST_NAME; }
(?i:"dsp::"){SIMPLE}        { set_text(std::string_view(yytext, yyleng)); return token::TOK_DSP_NAME; }

(?i:"@fluidsynth_def")      {
                              // Nodes in these languages are read whole and build nothing.
                              return token::TOK_AT_FLUIDSYNTH_DEF;
                            }
(?i:"@csound_def")          { return token::TOK_AT_CSOUND_DEF; }
(?i:"fluidsynth::"){SIMPLE} { set_text(std::string_view(yytext, yyleng)); return token::TOK_FLUIDSYNTH_NAME; }
(?i:"csound::"){SIMPLE}     { set_text(std::string_view(yytext, yyleng)); return token::TOK_CSOUND_NAME; }

(?i:"track::"){SIMPLE}      { set_text(std::string_view(yytext, yyleng)); return token::TOK_TRACK_NAME; }
(?i:"pattern::"){SIMPLE}    { set_text(std::string_view(yytext, yyleng)); return token::TOK_PATTERN_NAME; }
(?i:"obj::"){SIMPLE}        { set_text(std::string_view(yytext, yyleng)); return token::TOK_OBJ_NAME; }
(?i:"play::"){SIMPLE}       { set_text(std::string_view(yytext, yyleng)); return token::TOK_PLAY_NAME; }
"::"{SIMPLE}                { set_text(std::string_view(yytext, yyleng)); return token::TOK_PROCNAME; }
(?i:"cpu::"){SIMPLE}        { set_text(std::string_view(yytext, yyleng)); return token::TOK_CPU_NAME; }
"@"?(?i:"attr"|"attribute")"::" { return token::TOK_AT_ATTRIBUTE; }
"$"{SIMPLE}                 { set_text(std::string_view(yytext, yyleng)); return token::TOK_VAR; }
"@"{SIMPLE}                 {
                              const std::string_view text(yytext, yyleng);
                              int word = driver->atvar_to_token(text);
                              if (word != token::TOK_AT_IDENT) return keyword_token(word, text);
                              switch (begin_macro_call(yytext)) {
                              case 1: expand_macro(); break;
                              case 2: BEGIN(SC_MACRO_CALL_OPEN); break;
                              default: set_text(std::string_view(yytext, yyleng)); return token::TOK_AT_IDENT;
                              }
                            }
"]"{BLANK}*":"{BLANK}*/"$"  { return token::TOK_RBRACKET_COLON; }

"==>"                       {
                              if (!driver->ignore_eol) return eol_before_current_text();
                              return token::TOK_CONTINUATION;
                            }
"+=>"                       {
                              if (!driver->ignore_eol) return eol_before_current_text();
                              return token::TOK_END_CONTINUATION;
                            }
"@!="|"@%"|"@&&"|"@*"|"@+"|"@-"|"@/"|"@<"|"@<="|"@=="|"@>"|"@>="|"@||" {
                              set_text(std::string_view(yytext, yyleng));
                              return token::TOK_AT_IDENT;
                            }
"&&"                        { return token::TOK_AND_AND; }
"||"                        { return token::TOK_OR; }
".."                        { return token::TOK_DOTDOT; }
"%%"                        { return token::TOK_PERCENT_PERCENT; }
"::"                        { return token::TOK_DOUBLE_COLON; }
"\\"                        { return token::TOK_BACKSLASH; }
"=>="                       { value->emplace<int>(7); return token::TOK_EQ_GE; }
"=<="                       { value->emplace<int>(7); return token::TOK_EQ_LE; }
"=="                        { value->emplace<int>(7); return token::TOK_EQ; }
"!="|"<>"                   { value->emplace<int>(8); return token::TOK_NE; }
">="                        { value->emplace<int>(10); return token::TOK_GE; }
"<="                        { value->emplace<int>(6); return token::TOK_LE; }
":="                        { return token::TOK_ASSIGN; }
"+="                        { return token::TOK_PLUS_ASSIGN; }
"-="                        { return token::TOK_MINUS_ASSIGN; }
"*="                        { return token::TOK_TIMES_ASSIGN; }
"/="                        { return token::TOK_DIVIDE_ASSIGN; }
"->"|"-->"                  { return token::TOK_RIGHT_ARROW; }
"<-"|"<--"                  { return token::TOK_LEFT_ARROW; }
"+"                         { return token::TOK_PLUS; }
"-"                         { return token::TOK_MINUS; }
"*"                         { return token::TOK_STAR; }
"/"                         { return token::TOK_SLASH; }
"%"                         { return token::TOK_PERCENT; }
"'"                         { return token::TOK_QUOTE; }
","                         { return token::TOK_COMMA; }
":"                         { return token::TOK_COLON; }
"^"                         { return token::TOK_CARET; }
"!"                         { return token::TOK_NOT; }
"|"                         { return token::TOK_BAR; }
"#"                         { return token::TOK_HASH; }
"?"                         { return token::TOK_QUESTION; }
"."                         { return token::TOK_DOT; }
"~"                         { return token::TOK_TILDE; }
"<"                         { value->emplace<int>(5); return token::TOK_LT; }
">"                         { value->emplace<int>(9); return token::TOK_GT; }
"="                         { value->emplace<int>(7); return token::TOK_EQ; }
"\xC2\xA7"                  { return token::TOK_SECTION; }
"("                         { return token::TOK_LPAREN; }
")"                         { return token::TOK_RPAREN; }
"["                         { return token::TOK_LBRACKET; }
"]"                         { return token::TOK_RBRACKET; }
"{"                         { return token::TOK_LBRACE; }
"}"                         {
                              if (!driver->ignore_eol) return eol_before_current_text();
                              return token::TOK_RBRACE;
                            }
"_"                         { return token::TOK_UNDERSCORE; }

{DIGIT}+"."{DIGIT}+"."{DIGIT}+"."{DIGIT}+ {
                              set_text(normalize_string(yytext));
                              return token::TOK_IP_NUMBER;
                            }
{FLOAT}                     { value->emplace<double>(read_double(yytext)); return token::TOK_FLOAT; }
{DIGIT}+                    {
                              value->emplace<std::int64_t>(read_integer(std::string_view(yytext, yyleng), true));
                              return token::TOK_INT;
                            }
{DQSTRING}                  { set_quoted(std::string_view(yytext, yyleng)); return token::TOK_STRING; }
{IDSTART}{IDCHAR}*"."[aA][lL][iI][gG][nN] {
                              set_text(driver->extract_label(yytext));
                              return token::TOK_LABEL_ALIGN;
                            }
{IDENT}                     { return word_token(std::string_view(yytext, yyleng)); }
"$$"{SIMPLE}                { set_text(std::string_view(yytext, yyleng)); return token::TOK_DSP_VAR; }
{DIGIT}+/[sS][ \t(\[\]{]    { value->emplace<double>(read_double(yytext)); return token::TOK_FLOAT; }
{DIGIT}+/[sS]\n             { value->emplace<double>(read_double(yytext)); return token::TOK_FLOAT; }
{DIGIT}+/[mM][sS][ \t(\[\]{] { value->emplace<double>(read_double(yytext)); return token::TOK_FLOAT; }
{DIGIT}+/[mM][sS]\n         { value->emplace<double>(read_double(yytext)); return token::TOK_FLOAT; }
{DIGIT}+[A-RT-Za-rt-z]      { set_text(std::string_view(yytext, yyleng)); return token::TOK_ID; }
{DIGIT}+{DLW}{DLW}+{DLWX}*  { set_text(std::string_view(yytext, yyleng)); return token::TOK_ID; }
{LSTART}{LCHAR}*{LMARK}{LCHAR}*{LINE_TAIL} { return label(token::TOK_ADDITIONAL_LABEL); }
[:dgit]+['?_~]{LCHAR}*{LINE_TAIL} { return label(token::TOK_EXTENDED_EVENT_LABEL); }
"\\\n"                      {
                              location->end.line = yylineno;
                              location->end.column = 0;
                              location->step();
                            }
\n|\r                       {
                              location->end.line = yylineno;
                              location->end.column = 0;
                              if (!driver->ignore_eol) {
                                  new_line_pending = true;
                                  return token::TOK_EOL;
                              }
                              location->step();
                            }
{BLANK}+                    { location->step(); }
"@"                         { return token::TOK_AT; }
.                           { invalid_character("invalid character (%i):  '%c' ", yytext[0]); }
<<EOF>>                     {
                              int code = end_of_score_input();
                              if (code >= 0) return code;
                            }
}

<SC_COMMENT>{
"*/"                        { BEGIN(comment_return_state); location->step(); }
[^*]+                       { }
"*"                         { }
<<EOF>>                     { return fail("Unterminated comment"); }
}

<SC_COMPUTED_INCLUDE>{
"$"{SIMPLE}{WS}+            {
                              BEGIN(SC_SCORE);
                              std::string file = driver->computed_include(yytext);
                              if (!file.empty()) begin_include_file(file);
                            }
.|\n                        {
                              std::string message = std::string("incorrect #include ") + yytext;
                              return fail(message.c_str());
                            }
<<EOF>>                     { return fail("incorrect #include: end of input"); }
}

<SC_MACRO_NAME>{
"@"{SIMPLE}/"("             { def_macro_name = yytext; BEGIN(SC_MACRO_PARAMS); }
"@"{SIMPLE}                 { def_macro_name = yytext; BEGIN(SC_MACRO_OPEN); }
{IDENT}/"("                 { def_macro_name = std::string("@") + yytext; BEGIN(SC_MACRO_PARAMS); }
{IDENT}                     { def_macro_name = std::string("@") + yytext; BEGIN(SC_MACRO_OPEN); }
.|\n                        { ECHO; }
<<EOF>>                     {
                              unterminated("Unterminated macro definition (name and parameter definition) ");
                              int code = end_of_score_input();
                              if (code >= 0) return code;
                            }
}

<SC_MACRO_PARAMS>{
"$"{SIMPLE}                 { add_param(yytext); }
[,( \t\r\n]                 { }
")"{WS}*"{"                 { body_text.clear(); BEGIN(SC_MACRO_BODY); }
.                           { ECHO; }
<<EOF>>                     {
                              unterminated("Unterminated macro definition (name and parameter definition) ");
                              int code = end_of_score_input();
                              if (code >= 0) return code;
                            }
}

<SC_MACRO_OPEN>{
{WS}*"{"{WS}*               { body_text.clear(); BEGIN(SC_MACRO_BODY); }
\n                          { ECHO; }
.                           { driver->error(*location, "invalid macro"); }
<<EOF>>                     {
                              unterminated("Unterminated macro definition (name and parameter definition) ");
                              int code = end_of_score_input();
                              if (code >= 0) return code;
                            }
}

<SC_MACRO_BODY>{
("//"|";")[^\n]*            { }
"/*"                        { comment_return_state = YY_START; BEGIN(SC_COMMENT); }
[^/;{}]+                    { body_text.append(yytext, yyleng); }
"{"                         { ++body_depth; body_text += '{'; }
"}"                         {
                              if (body_depth > 0) {
                                  --body_depth;
                                  body_text += '}';
                              } else {
                                  std::size_t end = body_text.find_last_not_of(" \t\n");
                                  body_text.erase(end == std::string::npos ? 0 : end + 1);
                                  define_macro(def_macro_name, body_text);
                                  reset_macro_definition();
                                  BEGIN(SC_SCORE);
                              }
                            }
"/"                         { body_text += '/'; }
<<EOF>>                     {
                              unterminated("Unterminated macro definition (body definition) ");
                              int code = end_of_score_input();
                              if (code >= 0) return code;
                            }
}

<SC_MACRO_CALL_OPEN>{
[ \t\r]*"("                 { BEGIN(SC_MACRO_ARGS); }
\n                          { ECHO; }
.                           {
                              CORVALA_ERROR("Error: macro call '%s' expects arguments",
                                            pending_macro.c_str());
                              localisation();
                              set_ok(false);
                              yyless(0);
                              BEGIN(SC_SCORE);
                            }
<<EOF>>                     {
                              CORVALA_ERROR("Error: macro call '%s' expects arguments",
                                            pending_macro.c_str());
                              reset_macro_call();
                              BEGIN(SC_SCORE);
                              localisation();
                              set_ok(false);
                              int code = end_of_score_input();
                              if (code >= 0) return code;
                            }
}

<SC_MACRO_ARGS>{
"("                         { ++arg_depth; current_arg += '('; }
")"                         {
                              if (close_par()) {
                                  BEGIN(SC_SCORE);
                                  expand_macro();
                              }
                            }
","                         { comma(); }
[^(),]+                     { current_arg.append(yytext, yyleng); }
<<EOF>>                     {
                              unterminated("Unterminated macro call ");
                              int code = end_of_score_input();
                              if (code >= 0) return code;
                            }
}

<SC_SKIP>{
^"#"[ \t\r]*(?i:"if")[ \t\r]+ { ++skip_depth; }
^"#"[ \t\r]*(?i:"else")     { if (skip_depth == 0) BEGIN(SC_SCORE); }
^"#"[ \t\r]*(?i:"endif")    {
                              if (skip_depth == 0)
                                  BEGIN(SC_SCORE);
                              else
                                  --skip_depth;
                            }
{WS}+                       { }
.                           { }
<<EOF>>                     { return fail("Unterminated #if"); }
}

<SC_FAUST_HEAD>{
(?i:"faust::"){SIMPLE}      { set_text(std::string_view(yytext, yyleng)); return token::TOK_FAUST_NAME; }
"("                         { return token::TOK_LPAREN; }
{WS}+                       { }
":"                         { return token::TOK_COLON; }
","                         { return token::TOK_COMMA; }
"$$"{SIMPLE}                { set_text(std::string_view(yytext, yyleng)); return token::TOK_DSP_VAR; }
"$"{SIMPLE}                 { set_text(std::string_view(yytext, yyleng)); return token::TOK_VAR; }
{DIGIT}+                    {
                              value->emplace<std::int64_t>(read_integer(std::string_view(yytext, yyleng), true));
                              return token::TOK_INT;
                            }
")"                         { return token::TOK_RPAREN; }
"{"                         { faust_text.clear(); faust_depth = 0; BEGIN(SC_FAUST_BODY); }
.                           {
                              char message[128];
                              std::snprintf(message, sizeof message,
                                  "Invalid char '%s' in Faust parameter list. Abort Parsing. ", yytext);
                              return fail(message);
                            }
<<EOF>>                     { return fail("Unterminated faust clause. Abort parsing. "); }
}

<SC_FAUST_BODY>{
[^{}]+                      { faust_text.append(yytext, yyleng); }
"{"                         { ++faust_depth; faust_text += '{'; }
"}"                         {
                              if (faust_depth > 0) {
                                  --faust_depth;
                                  faust_text += '}';
                              } else {
                                  set_text(faust_text);
                                  faust_text.clear();
                                  BEGIN(SC_SCORE);
                                  return token::TOK_FAUST_PROGRAM;
                              }
                            }
<<EOF>>                     { return fail("Unterminated faust clause. Abort parsing. "); }
}

<SC_XML_MARKUP>{
{WS}+                       { }
{XMLCOMMENT}                { }
"<"[ \t\r]*{XMLNAME}        { return xml_open_tag(); }
"</"                        { return token::TOK_XML_END_TAG; }
{XMLNAME}                   { set_text(std::string_view(yytext, yyleng)); return token::TOK_XML_TAG_NAME; }
{DQSTRING}|{SQSTRING}       { set_text(normalize_string(std::string(yytext, yyleng))); return token::TOK_XML_STRING; }
">"                         { BEGIN(SC_XML_DATA); return token::TOK_XML_CLOSE; }
"="                         { return token::TOK_XML_EQUAL; }
"/"                         { return token::TOK_XML_SLASH; }
"<?xml"([^?\n]|"?"+[^?>\n])*"?"+">" { /* declaration */ }
(?i:"<!DOCTYPE")[^>\n]*">"  { }
.                           { invalid_character("invalid character in XML section (%i):  '%c' ", yytext[0]); }
<<EOF>>                     { return 0; }
}

<SC_XML_DATA>{
{WS}+                       { }
{XMLCOMMENT}                { }
"<"[ \t\r]*{XMLNAME}        { BEGIN(SC_XML_MARKUP); return xml_open_tag(); }
"</"                        { BEGIN(SC_XML_MARKUP); return token::TOK_XML_END_TAG; }
"-"?{DIGIT}+                {
                              bool negative = yytext[0] == '-';
                              std::int64_t n = read_integer(
                                  std::string_view(yytext, yyleng).substr(negative ? 1 : 0), false);
                              value->emplace<std::int64_t>(negative ? -n : n);
                              BEGIN(SC_XML_MARKUP);
                              return token::TOK_INT;
                            }
"-"?{FLOAT}                 {
                              value->emplace<double>(read_double(yytext));
                              BEGIN(SC_XML_MARKUP);
                              return token::TOK_FLOAT;
                            }
([^<\\]|\\.)+               {
                              set_text(std::string(yytext, yyleng));
                              BEGIN(SC_XML_MARKUP);
                              return token::TOK_XML_TAG_VALUE;
                            }
"<"|"\\"                    { invalid_character("invalid character in XML data section (%i):  '%c' ", yytext[0]); }
<<EOF>>                     { return 0; }
}

%%

// What follows reaches the lexer's buffers, which only this file can see.

// The walk that resumes must also give back the last accepting position as the whole walk
// would have left it: between two NULs the matcher records the end-of-buffer state as
// accepting, and backing up to that record would loop on the NUL for ever.
void Scanner::resume_nul_walk(const char* text, const void* buffer, int start, char*& cp,
                              const char* end, int& state, char*& accepting_cp,
                              int& accepting_state) const {
    const NulWalk& w = nul_walk_;
    if (w.text != text || w.buffer != buffer || w.start != start) return;
    if (w.offset < 0 || w.offset > end - text) return;
    cp = const_cast<char*>(text) + w.offset;
    state = w.state;
    accepting_cp = w.accepting_offset < 0 ? nullptr : const_cast<char*>(text) + w.accepting_offset;
    accepting_state = w.accepting_state;
}

void Scanner::save_nul_walk(const char* text, const void* buffer, int start, const char* cp,
                            int state, const char* accepting_cp, int accepting_state) {
    // A last accepting position outside this token says nothing of the walk: the resumed
    // walk then starts over.
    if (!accepting_cp || accepting_cp < text || accepting_cp >= cp) {
        nul_walk_.offset = -1;
        return;
    }
    nul_walk_ = NulWalk{text, buffer, start, cp - text, state, accepting_cp - text,
                        accepting_state};
}

inline int Scanner::start_token() {
    // Start of every token: the pending line end, then the switches the driver flips.
    if (new_line_pending) {
        new_line_pending = false;
        location->end.line = yylineno;
        location->end.column = 0;
    }
    location->step();
    if (switches_) {
        if (int code = take_switches()) return code;
    }
    if (YY_START == INITIAL) BEGIN(SC_SCORE);
    return 0;
}

inline int Scanner::quick_start() {
    if (int code = start_token()) return code;
    token_started_ = true;
    return YY_START == SC_SCORE ? quick_token() : 0;
}

int Scanner::tokenify(yy::Parser::semantic_type* value_slot, yy::location* location_slot) {
    // The first token of a parse starts where the scanner's input starts.
    if (!location && !inputs.empty()) *location_slot = inputs.front()->entry_location;
    value = value_slot;
    location = location_slot;
    if (finished_ || inputs.empty()) return 0;
    try {
        // Five in six tokens take the quick road: they need no call of the lexer, whose
        // entry saves and restores the matcher's state. Its first call sets up the buffer.
        // The road is written beside the rules so that it is compiled into this call.
        if (yy_init) {
            if (int code = quick_start()) return code;
        }
        return Scanner::yylex(); // a direct call: no scanner derives from this one
    } catch (const Stop&) {
        finished_ = true;
        return 0;
    } catch (const Failure& failure) {
        CORVALA_ERROR("scanner failure: %s", failure.what());
    } catch (const std::bad_alloc&) {
        CORVALA_ERROR("scanner failure: %s", "out of memory");
    }
    localisation();
    set_ok(false);
    finished_ = true;
    return 0;
}

int Scanner::take_switches() {
    int code = 0;
    if (syntax_ == XML_SYNTAX) {
        syntax_ = SCORE_SYNTAX;
        xml_enter_ = true;
        code = token::TOK_START_XML;
    } else if (syntax_ == JSON_SYNTAX) {
        syntax_ = SCORE_SYNTAX;
        code = token::TOK_START_JSON;
    } else {
        if (!ifdef_cond_) {
            ifdef_cond_ = true;
            BEGIN(SC_SKIP);
        }
        if (xml_enter_) {
            xml_enter_ = false;
            xml_saved_state = YY_START;
            BEGIN(SC_XML_MARKUP);
        }
        if (xml_leave_) {
            xml_leave_ = false;
            BEGIN(xml_saved_state);
        }
    }
    update_switches();
    return code;
}

void Scanner::on_match() {
    count_match(yyleng);
}

void Scanner::count_match(int length) {
    nul_walk_.offset = -1;
    location->columns(length);
    location->end.line = yylineno;
    if (in_expansion_ && ++macro_matches_ > max_macro_matches) macro_budget_exceeded("tokens");
}

inline void Scanner::step_over_blanks(char* end) {
    // What the blank rule does with its match, but for the lexer's own state, which the
    // token after the blanks sets at once.
    count_match(static_cast<int>(end - yy_c_buf_p));
    location->step();
}

void Scanner::take_blanks(char* end) {
    step_over_blanks(end);
    YY_CURRENT_BUFFER_LVALUE->yy_at_bol = 0;
    yy_c_buf_p = end;
    yy_hold_char = *end;
}

namespace {

// The bytes the quick road reads: a plain word's letters, and what may follow a plain
// word or a number for no other rule to read on (see Scanner::quick_token).
enum : unsigned char { word_char = 1, word_start = 2, digit = 4, ends_word = 8, ends_number = 16 };

constexpr std::array<unsigned char, 256> quick_classes = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] |= word_char | word_start;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] |= word_char | word_start;
    classes['_'] |= word_char | word_start;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] |= word_char | digit;
    for (const char c : std::string_view(" \t\r\n()[]{},\"$@=;*%^|"))
        classes[static_cast<unsigned char>(c)] |= ends_word;
    for (const char c : std::string_view(" \t\r\n()[]{},\"$@;/"))
        classes[static_cast<unsigned char>(c)] |= ends_number;
    return classes;
}();

bool is(char c, unsigned char cls) {
    return quick_classes[static_cast<unsigned char>(c)] & cls;
}

// Whether a word read lately is this one. Words are a few bytes long, and nearly every
// word of a score was read lately: compared in place, where the library's comparison is
// a call for each.
bool same_word(const std::string* seen, std::string_view text) {
    if (!seen || seen->size() != text.size()) return false;
    const char* a = seen->data();
    const char* b = text.data();
    for (std::size_t i = 0; i != text.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

} // namespace

inline void Scanner::take_token(char* start, char* end) {
    // What the lexer does with a match before its rule's action.
    yytext = start;
    yyleng = static_cast<int>(end - start);
    yy_hold_char = *end;
    *end = '\0';
    yy_c_buf_p = end;
    YY_CURRENT_BUFFER_LVALUE->yy_at_bol = end[-1] == '\n';
    count_match(yyleng);
}

inline void Scanner::take_quick(char* start, char* end) {
    if (start != yy_c_buf_p) step_over_blanks(start);
    take_token(start, end);
}

inline int Scanner::quick_token() {
    // Most tokens of a score are plain words, numbers, variables, line ends and a few
    // brackets, whose extent the byte after them settles: taken here as their rule
    // takes them, the matcher neither runs nor dispatches for them. Whatever might be
    // read on by another rule (a label, a longer operator, a word with a dot or a colon)
    // and anything next to a NUL byte (the buffer's end) is left to the lexer, and so is
    // everything while the lexer traces.
    if (yy_flex_debug) return 0;
    for (;;) {
        char* const from = yy_c_buf_p;
        *from = yy_hold_char;
        // Most tokens follow a few blanks, which the blank rule would take as a match of
        // their own (the matcher set up, run and dispatched once more for each token).
        // The run is taken here as that rule takes it, whole, when it ends inside the
        // buffer on another byte than a NUL: no rule of the score reads a blank at its
        // start but the blank rule. A token of the quick road takes the run with it; one
        // left to the lexer finds it taken.
        char* start = from;
        while (*start == ' ' || *start == '\t')
            ++start;
        if (start != from && *start == YY_END_OF_BUFFER_CHAR) return 0;
        const int code = quick_match(start);
        if (code >= 0) {
            if (code == 0 && start != from) take_blanks(start);
            return code;
        }
    }
}

inline int Scanner::quick_match(char* const start) {
    char* end = start + 1;
    const char first = *start;
    if (is(first, word_start)) {
        unsigned hash = static_cast<unsigned char>(first);
        while (is(*end, word_char)) {
            hash = hash * 31 + static_cast<unsigned char>(*end);
            ++end;
        }
        if (!is(*end, ends_word)) return 0;
        // "_" is a token of its own; d, g, i or t and then "_" may start a label.
        const char* p = start;
        while (p < end && (*p == 'd' || *p == 'g' || *p == 'i' || *p == 't'))
            ++p;
        if (*p == '_' && (p != start || end == start + 1)) return 0;
        take_quick(start, end);
        const std::string_view text(yytext, static_cast<std::size_t>(yyleng));
        RecentWord& seen = recent_words_[(hash ^ (hash >> 8)) % recent_word_slots];
        // Traced lookups (the driver's switch, which may change after the lexer's)
        // go through the driver every time.
        if (same_word(seen.text, text) && !driver->trace_scanning)
            return recent_word_token(seen);
        return word_token(text, &seen);
    }
    if (is(first, digit)) {
        while (is(*end, digit))
            ++end;
        const bool decimal = *end == '.';
        if (decimal) {
            ++end;
            while (is(*end, digit))
                ++end;
        }
        // A second point (an address) or an exponent goes on; so do a unit or a letter.
        if (!is(*end, ends_number)) return 0;
        take_quick(start, end);
        if (decimal) {
            value->emplace<double>(read_double(yytext));
            return token::TOK_FLOAT;
        }
        // Nine digits or fewer are below the range's end: no test a digit, no report.
        std::int64_t n = 0;
        if (yyleng <= 9) {
            for (const char* d = yytext; d != end; ++d)
                n = n * 10 + (*d - '0');
        } else {
            n = read_integer(std::string_view(yytext, yyleng), true);
        }
        value->emplace<std::int64_t>(n);
        return token::TOK_INT;
    }
    switch (first) {
    case '$': {
        if (!is(*end, word_start)) return 0;
        unsigned hash = '$';
        while (is(*end, word_char)) {
            hash = hash * 31 + static_cast<unsigned char>(*end);
            ++end;
        }
        if (*end == YY_END_OF_BUFFER_CHAR) return 0;
        take_quick(start, end);
        const std::string_view text(yytext, static_cast<std::size_t>(yyleng));
        RecentWord& seen = recent_words_[(hash ^ (hash >> 8)) % recent_word_slots];
        // A variable's entry holds no keyword, and no plain word holds a "$".
        if (!same_word(seen.text, text)) seen = {uniq(text), nullptr};
        value->emplace<const std::string*>(seen.text);
        return token::TOK_VAR;
    }
    case '\n':
        // The blanks before the line end are on its line.
        if (start != yy_c_buf_p) step_over_blanks(start);
        ++yylineno;
        take_token(start, end);
        location->end.line = yylineno;
        location->end.column = 0;
        if (!driver->ignore_eol) {
            new_line_pending = true;
            return token::TOK_EOL;
        }
        // A line end that does not count: the next token is read on.
        location->step();
        return -1;
    case '(':
        take_quick(start, end);
        return token::TOK_LPAREN;
    case ')':
        take_quick(start, end);
        return token::TOK_RPAREN;
    case '[':
        take_quick(start, end);
        return token::TOK_LBRACKET;
    case ']': {
        // Blanks and a colon after it make another token.
        const char* next = end;
        while (*next == ' ' || *next == '\t')
            ++next;
        if (*next == ':' || *next == YY_END_OF_BUFFER_CHAR) return 0;
        take_quick(start, end);
        return token::TOK_RBRACKET;
    }
    case '{':
        take_quick(start, end);
        return token::TOK_LBRACE;
    case '}':
        take_quick(start, end);
        // While line ends count, a closing brace first ends the line it stands on, as its
        // rule does.
        if (!driver->ignore_eol) return eol_before_current_text();
        return token::TOK_RBRACE;
    case ',':
        take_quick(start, end);
        return token::TOK_COMMA;
    case '/':
        if (!is(*end, digit)) return 0;
        take_quick(start, end);
        return token::TOK_SLASH;
    case '"': {
        // A string without an escape or a line end in it.
        while (*end != '"') {
            if (*end == '\\' || *end == '\n' || *end == YY_END_OF_BUFFER_CHAR) return 0;
            ++end;
        }
        take_quick(start, end + 1);
        set_quoted(std::string_view(yytext, static_cast<std::size_t>(yyleng)));
        return token::TOK_STRING;
    }
    case ':':
        if (*end != '=') return 0;
        take_quick(start, end + 1);
        return token::TOK_ASSIGN;
    default:
        break;
    }
    // An operator alone: the byte after it starts no longer one. The buffer's end
    // says nothing of the byte after it.
    if (*end == YY_END_OF_BUFFER_CHAR) return 0;
    switch (first) {
    case '=':
        if (*end == '=' || *end == '<' || *end == '>') return 0;
        take_quick(start, end);
        value->emplace<int>(7);
        return token::TOK_EQ;
    case '>':
        if (*end == '=') return 0;
        take_quick(start, end);
        value->emplace<int>(9);
        return token::TOK_GT;
    case '<':
        if (*end == '=' || *end == '>' || *end == '-' || *end == 'u' || *end == 'U') return 0;
        take_quick(start, end);
        value->emplace<int>(5);
        return token::TOK_LT;
    case '+':
        if (*end == '=') {
            if (end[1] == '>' || end[1] == YY_END_OF_BUFFER_CHAR) return 0;
            take_quick(start, end + 1);
            return token::TOK_PLUS_ASSIGN;
        }
        take_quick(start, end);
        return token::TOK_PLUS;
    case '-':
        if (*end == '=') {
            take_quick(start, end + 1);
            return token::TOK_MINUS_ASSIGN;
        }
        if (*end == '-' || *end == '>') return 0;
        take_quick(start, end);
        return token::TOK_MINUS;
    case '*':
        if (*end == '=') return 0;
        take_quick(start, end);
        return token::TOK_STAR;
    default:
        return 0;
    }
}

int Scanner::fail(const char* message) {
    CORVALA_ERROR("%s", message);
    localisation();
    set_ok(false);
    finished_ = true;
    return 0;
}

void Scanner::unterminated(const char* message) {
    CORVALA_ERROR("%s", message);
    localisation();
    set_ok(false);
    reset_macro_definition();
    reset_macro_call();
    BEGIN(SC_SCORE);
}

int Scanner::end_of_score_input() {
    // While line ends count, a file ends its last line before it ends.
    if (!inputs.empty() && inputs.front()->is_file && !driver->ignore_eol) return token::TOK_EOL;
    if (end_of_input()) {
        finished_ = true;
        return 0;
    }
    return -1;
}

int Scanner::word_token(std::string_view text, RecentWord* remember) {
    // Most words are no keyword: unless the lookups are traced, the word is looked up
    // here and an identifier's text stored at once, without the driver's round.
    if (driver->trace_scanning) return keyword_token(driver->ident_to_token(text), text);
    const Keyword* found = keyword_table.find(text);
    if (remember) {
        *remember = {uniq(text), found};
        return recent_word_token(*remember);
    }
    if (!found) {
        set_text(text);
        return token::TOK_ID;
    }
    return keyword_token(driver->keyword_to_token(*found), text);
}

inline int Scanner::recent_word_token(const RecentWord& word) {
    if (!word.keyword) {
        value->emplace<const std::string*>(word.text);
        return token::TOK_ID;
    }
    const int token = driver->keyword_to_token(*word.keyword);
    switch (token_value(token)) {
    case TokenValue::text:
        value->emplace<const std::string*>(word.text);
        break;
    case TokenValue::none:
        break;
    default:
        CORVALA_INTERNAL_ERROR();
        break;
    }
    return token;
}

int Scanner::eol_before_current_text() {
    yyless(0);
    location->end.column = std::max(1, location->end.column - 1);
    location->step();
    return token::TOK_EOL;
}

int Scanner::label(int token_code) {
    char* text = labelfrom(yytext);
    set_owned(text);
    delete[] text;
    // The line end belongs to the next token.
    yyless(yyleng - 1);
    location->end.line = yylineno;
    return token_code;
}

int Scanner::xml_open_tag() {
    const char* name = yytext + 1;
    while (*name == ' ' || *name == '\t' || *name == '\r') ++name;
    set_owned(*uniq(name));
    return token::TOK_XML_OPEN_TAG;
}

void Scanner::fill_buffer(yy_buffer_state* buffer, std::string_view text) {
    // What the lexer would have read at its first refill, in place: the data, the two
    // end-of-buffer marks after it, and the count. Reads after it go to the input.
    if (text.empty()) return;
    std::memcpy(buffer->yy_ch_buf, text.data(), text.size());
    buffer->yy_ch_buf[text.size()] = YY_END_OF_BUFFER_CHAR;
    buffer->yy_ch_buf[text.size() + 1] = YY_END_OF_BUFFER_CHAR;
    buffer->yy_n_chars = static_cast<int>(text.size());
}

void Scanner::give_back(const std::string& text) {
    // The lexer's buffer cannot always make room in front of the current position, so
    // the text and whatever the lexer had not read yet go back to the input, which
    // serves them before its own data.
    yy_buffer_state* buffer = YY_CURRENT_BUFFER_LVALUE;
    Input& input = *inputs.front();
    char* end = buffer->yy_ch_buf + yy_n_chars;
    if (yy_c_buf_p < end) {
        std::string unread;
        unread.reserve(static_cast<std::size_t>(end - yy_c_buf_p));
        unread.push_back(yy_hold_char);
        unread.append(yy_c_buf_p + 1, end);
        input.pending.push_back({std::move(unread), 0});
    }
    input.pending.push_back({text, 0});
    input.cap = Input::first_cap;
    yy_flush_buffer(buffer);
    yy_set_bol(0);
}
