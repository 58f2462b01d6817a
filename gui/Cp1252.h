// The one converter between the hub's bytes and the windows' texts.
//
// The hub keeps every text as windows-1252 bytes and never transcodes them; the windows show and
// take QString. Every window converts here and nowhere else.
//  - FromHub is lossless: each of the 256 bytes maps to one character, the five bytes that
//    windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) to the C1 code points of the
//    same value, so ToHub(FromHub(b)) == b for every byte string, NUL bytes included.
//  - ToHub writes each character that windows-1252 (with those five) can hold as its byte and
//    every other character (one '?' per code point, also for a surrogate pair) as "?".
// Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>

QString FromHub(const char *sData, size_t szLen);
QString FromHub(const char *sText);  // NUL-terminated; null gives the empty text
inline QString FromHub(const std::string &s) { return FromHub(s.data(), s.size()); }

QByteArray ToHub(const QString &sText);  // NUL-terminated as every QByteArray
inline std::string ToHubString(const QString &sText) { return ToHub(sText).toStdString(); }
