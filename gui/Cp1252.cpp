/*
 * Converts between the hub's windows-1252 bytes and Qt's UTF-16 strings. FromHub turns each byte
 * into one character through ByteToUnicode; ToHub goes the other way through UnicodeToByte and
 * writes '?' where that finds no byte. Both directions read the same 32-entry table, so an entry
 * changed there changes both alike.
 */
#include "gui/Cp1252.h"

#include <array>

namespace {

// Code points of the bytes 0x80..0x9F; the five unassigned bytes keep their own value.
constexpr char16_t HIGH_C1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t ByteToUnicode(unsigned char b) {
    return (b >= 0x80 && b <= 0x9F) ? HIGH_C1[b - 0x80] : char16_t(b);
}

// The byte of a BMP character, or -1 when windows-1252 has none.
int UnicodeToByte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    // A linear search of the table: U+20AC is at index 0 and gives 0x80, U+2122 at index 25 gives
    // 0x99.
    for (int i = 0; i < 32; i++) {
        if (HIGH_C1[i] == c) return 0x80 + i;
    }
    return -1;
}

}  // namespace

QString FromHub(const char *sData, size_t szLen) {
    QString s;
    s.resize(qsizetype(szLen));
    QChar *p = s.data();
    for (size_t i = 0; i < szLen; i++) p[i] = QChar(ByteToUnicode(static_cast<unsigned char>(sData[i])));
    return s;
}

QString FromHub(const char *sText) {
    if (sText == nullptr) return QString();
    size_t szLen = 0;
    while (sText[szLen] != '\0') szLen++;
    return FromHub(sText, szLen);
}

QByteArray ToHub(const QString &sText) {
    QByteArray out;
    out.reserve(sText.size());
    const qsizetype n = sText.size();
    for (qsizetype i = 0; i < n; i++) {
        const char16_t c = sText.at(i).unicode();
        // A lone surrogate is not caught here and gets its '?' from UnicodeToByte.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(sText.at(i + 1).unicode())) {
            out.append('?');
            i++;
            continue;
        }
        const int b = UnicodeToByte(c);
        out.append(b < 0 ? '?' : char(b));
    }
    return out;
}
