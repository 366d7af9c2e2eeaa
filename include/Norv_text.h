#ifndef NORV_TEXT_H
#define NORV_TEXT_H

// An object owns the texts set on it: each is a copy made with new[] and
// released with delete[] when it is replaced or the object goes.

// A new[] copy of text, or null for null.
char* norvCopyText(const char* text);

// Releases the copy in field and puts a copy of text there (null stays null).
void norvReplaceText(char*& field, const char* text);

// True for a name that opens a file in the working directory and nowhere
// else: not empty, no "/", not "." or "..". Log file names that reach a
// program from a window (and so maybe from another host) must be such names.
bool norvIsPlainFileName(const char* name);

// True for a log file name that another copy of a shared window may make
// this copy write (D26): a plain file name (above) that does not begin
// with "." and ends in ".log" (".log" alone is no name). Such a file is
// created when missing and only ever appended to.
bool norvIsReceivedLogName(const char* name);

#endif
