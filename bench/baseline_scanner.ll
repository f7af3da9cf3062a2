/* The yardstick of the score scanner's speed: the same token set with the same lexer
 * options, and the least a scanner feeding a parser does: a token code, a fresh string
 * with the text of a word or a string, the number of a number. The score scanner also
 * interns texts, classifies keywords and tracks locations and its input stack. */

%{
#include "baseline_scanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class BaselineScanner : public BaselineFlexLexer {
public:
    explicit BaselineScanner(const std::string& text) : text_(text) {}
    int yylex() override;
    // The value of the last token, as a parser would receive it.
    std::string text;
    double number = 0;

protected:
    // Reads from memory, as the score scanner reads a string input.
    int LexerInput(char* buf, int max_size) override {
        std::size_t n =
            std::min<std::size_t>(static_cast<std::size_t>(max_size), text_.size() - pos_);
        std::memcpy(buf, text_.data() + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    const std::string& text_;
    std::size_t pos_ = 0;
    std::size_t matches_ = 0;
};

} // namespace

#define YY_USER_ACTION ++matches_;
%}

%option c++ prefix="Baseline" yyclass="BaselineScanner"
%option noyywrap nodefault yylineno 8bit batch never-interactive nounistd warn

%x SC_COMMENT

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
DQSTRING    \"([^"\\]|\\.)*\"

%%

"//"[^\n]*                  { }
";"[^\n]*                   { }
"/*"                        { BEGIN(SC_COMMENT); }
(?i:"@macro_def")[ \t\r]+   { return 1; }
(?i:"<undef>")              { return 2; }
(?i:"xml::")                { return 3; }
(?i:"json::")               { return 4; }
(?i:"corvala::")[!A-Za-z_][!.0-9?A-Za-z_]* { text.assign(yytext, yyleng); return 5; }
(?i:"faust::"){SIMPLE}      { text.assign(yytext, yyleng); return 6; }
(?i:"track::"){SIMPLE}      { text.assign(yytext, yyleng); return 7; }
(?i:"pattern::"){SIMPLE}    { text.assign(yytext, yyleng); return 8; }
(?i:"obj::"){SIMPLE}        { text.assign(yytext, yyleng); return 9; }
"::"{SIMPLE}                { text.assign(yytext, yyleng); return 10; }
"$"{SIMPLE}                 { text.assign(yytext, yyleng); return 11; }
"@"{SIMPLE}                 { text.assign(yytext, yyleng); return 12; }
"==>"|"+=>"                 { return 13; }
"&&"|"||"|".."|"%%"|"::"    { return 14; }
"=>="|"=<="|"=="|"!="|"<>"|">="|"<="|":="|"+="|"-="|"*="|"/="|"->"|"-->"|"<-"|"<--" { return 15; }
[-+*/%',:^!|#?.~<>=()\[\]{}_@\\] { return 16; }
{DIGIT}+"."{DIGIT}+"."{DIGIT}+"."{DIGIT}+ { text.assign(yytext, yyleng); return 17; }
{FLOAT}                     { number = std::strtod(yytext, nullptr); return 18; }
{DIGIT}+                    { number = static_cast<double>(std::strtoll(yytext, nullptr, 10)); return 19; }
{DQSTRING}                  { text.assign(yytext + 1, yyleng - 2); return 20; }
{IDSTART}{IDCHAR}*"."[aA][lL][iI][gG][nN] { text.assign(yytext, yyleng); return 21; }
{IDENT}                     { text.assign(yytext, yyleng); return 22; }
{DIGIT}+/[sS][ \t(\[\]{]    { number = std::strtod(yytext, nullptr); return 18; }
{DIGIT}+[A-RT-Za-rt-z]      { text.assign(yytext, yyleng); return 22; }
{DIGIT}+{DLW}{DLW}+{DLWX}*  { text.assign(yytext, yyleng); return 22; }
{LSTART}{LCHAR}*{LMARK}{LCHAR}*{LINE_TAIL} { yyless(yyleng - 1); text.assign(yytext, yyleng); return 23; }
\n|\r                       { return 24; }
{BLANK}+                    { }
.                           { return 25; }
<<EOF>>                     { return 0; }

<SC_COMMENT>{
"*/"                        { BEGIN(INITIAL); }
[^*]+                       { }
"*"                         { }
<<EOF>>                     { return 0; }
}

%%

std::size_t scan_baseline(const std::string& text) {
    BaselineScanner scanner(text);
    std::size_t tokens = 0;
    while (scanner.yylex() != 0)
        ++tokens;
    return tokens;
}
