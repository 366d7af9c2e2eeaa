#ifndef NORV_TEXT_H
#define NORV_TEXT_H

#include <string>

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

// True for a host name or address as a test's argument vector carries it:
// letters, digits and ".-:_", not empty and not led by "-" (which would
// read as an option).
bool norvIsHostName(const char* word);

// True for a log file name that another copy of a shared window may make
// this copy write: a plain file name (above) that does not begin
// with "." and ends in ".log" (".log" alone is no name). Such a file is
// created when missing and only ever appended to.
bool norvIsReceivedLogName(const char* name);

// The line a copy shows when it refuses a log file name from another copy
// (one that norvIsReceivedLogName refuses); the caller adds what it did
// instead.
std::string norvRefusedLogNameText(const std::string& name);

// The whole of `text` as a decimal integer: an optional "-" and digits,
// nothing before or after them (no blank, no "+", no fraction). False for
// anything else, and for a number beyond long long; `value` is then left
// as it was.
bool norvWholeNumber(const char* text, long long& value);

#endif
