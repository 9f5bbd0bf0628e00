// How a path's bytes are written in each output: for a terminal, in TSV, in CSV and in JSON.
#ifndef SONGTIME_PROGRAMS_PATH_TEXT_H
#define SONGTIME_PROGRAMS_PATH_TEXT_H

#include <string>

namespace songtime::cli {

// For people: printable text as it is; backslash, tab, newline and carriage
// return as \\ \t \n \r; other control characters and bytes that are not
// valid UTF-8 as \xHH. The result never moves the cursor or changes the
// terminal's state.
std::string EscapeForTerminal(const std::string &path);

// A TSV field: backslash, tab, newline and carriage return become \\ \t \n
// \r, every other byte stays as it is, so the field never splits a line or a
// column and the original bytes can be recovered exactly.
std::string EscapeTsvField(const std::string &field);

// A CSV field quoted as RFC 4180 says: in double quotes, with quotes doubled,
// when it holds a comma, a quote, a carriage return or a newline; bytes are
// otherwise written unchanged.
std::string QuoteCsvField(const std::string &field);

// A JSON string literal (with its quotes) for `text`. Valid UTF-8 is kept;
// quote, backslash and control characters are escaped; each byte that is not
// part of a valid UTF-8 sequence becomes U+FFFD. `lossy` tells the caller
// that happened, so it can add the exact bytes another way.
std::string JsonString(const std::string &text, bool *lossy);

// Standard base64 (RFC 4648, with padding) of the bytes of `bytes`.
std::string Base64(const std::string &bytes);

// The length of the valid UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) that starts at text[at], or 0.
size_t Utf8SequenceLength(const std::string &text, size_t at);

}  // namespace songtime::cli

#endif  // SONGTIME_PROGRAMS_PATH_TEXT_H
