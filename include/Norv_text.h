#ifndef NORV_TEXT_H
#define NORV_TEXT_H

// An object owns the texts set on it: each is a copy made with new[] and
// released with delete[] when it is replaced or the object goes.

// A new[] copy of text, or null for null.
char* norvCopyText(const char* text);

// Releases the copy in field and puts a copy of text there (null stays null).
void norvReplaceText(char*& field, const char* text);

#endif
