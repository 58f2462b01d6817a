// Text conversion between the UTF-8 text that SQLite returns and the viewer's
// ANSI text.  The viewer's ANSI code page is windows-1251: every table, grid
// and exported worksheet holds its texts as 1251 bytes.  Characters that 1251
// cannot represent become its default character '?'.
#ifndef QUIVAN_VIEWER_CODEPAGE_H
#define QUIVAN_VIEWER_CODEPAGE_H

#include <string>

// Converts UTF-8 bytes into UTF-16 and returns `wide` filled with the result.
// Malformed sequences become U+FFFD.
std::u16string& Utf8ToWide(const std::string& utf8, std::u16string& wide);

// Converts UTF-16 text into 1251 bytes and returns `ansi`.  An empty `wide`
// leaves `ansi` unchanged; otherwise `ansi` is replaced by the conversion.
std::string& WideToAnsi(const std::u16string& wide, std::string& ansi);

// Utf8ToWide followed by WideToAnsi.
std::string& Utf8ToAnsi(const std::string& utf8, std::string& ansi);
std::string Utf8ToAnsi(const std::string& utf8);

// The other direction, used to show ANSI bytes on screen.
std::u16string AnsiToWide(const std::string& ansi);

#endif
