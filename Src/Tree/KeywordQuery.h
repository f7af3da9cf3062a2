// The questions listings ask of the score language's vocabulary. The keyword tables are
// built from the grammar's tokens and live with the scanner; a listing only needs to know
// whether a word must be quoted to be read back, not the grammar itself.
#pragma once

// True when the word is not a plain keyword (printers quote keywords to read them back).
bool is_not_keyword(const char* text);
// A plain identifier that is not a keyword.
bool alphasimple(const char* text);
