/*
 * Converts text between UTF-8, UTF-16 and single-byte windows-1251, with UTF-16 as the step in
 * between. One table, indexed by the byte minus 0x80, serves both directions: AnsiToWide looks a
 * byte up directly and EncodeOne goes from character to byte. Malformed UTF-8 turns into U+FFFD,
 * which the code page lacks, so it reaches ANSI text as '?'. No function here reports an error to
 * its caller.
 */
#include "viewer/codepage.h"

#include <cstdint>

namespace {

// Unicode code points of the bytes 0x80..0xFF of windows-1251.
const char16_t kHigh1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// The letters U+0410..U+044F fill the bytes 0xC0..0xFF in order, so they are computed: U+0416
// gives 0xC0 + 6 = 0xC6. The search therefore needs just the first 64 table entries, the bytes
// 0x80..0xBF.
char EncodeOne(char16_t c) {
  if (c < 0x80) return static_cast<char>(c);
  if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
  for (int i = 0; i < 64; ++i) {
    if (kHigh1251[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, which splits into
// 0xD83D and 0xDE00. The caller has already rejected lone surrogates and values above 0x10FFFF.
void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

std::u16string& Utf8ToWide(const std::string& utf8, std::u16string& wide) {
  wide.clear();
  wide.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      wide.push_back(b);
      ++i;
      continue;
    }
    int extra;
    uint32_t cp, min;
    // The lead byte gives the number of continuation bytes, its own payload bits and the smallest
    // value this length may encode. The check against min later rejects overlong forms such as C0
    // 80.
    if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; min = 0x10000; }
    else { wide.push_back(0xFFFD); ++i; continue; }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= n || (p[i + j] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    // The loop stops at the first byte that is not a continuation byte, and that byte is decoded
    // afresh: E2 41 gives U+FFFD and then 'A'.
    if (j <= static_cast<size_t>(extra) || cp < min || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      wide.push_back(0xFFFD);
      i += j;  // skip the lead byte and the continuation bytes seen so far
      continue;
    }
    AppendUtf16(wide, cp);
    i += j;
  }
  return wide;
}

std::string& WideToAnsi(const std::u16string& wide, std::string& ansi) {
  if (wide.empty()) return ansi;
  ansi.clear();
  ansi.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() &&
        wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      ++i;  // a pair stands for one character outside the code page
      ansi.push_back('?');
      continue;
    }
    ansi.push_back(EncodeOne(c));
  }
  return ansi;
}

std::string& Utf8ToAnsi(const std::string& utf8, std::string& ansi) {
  std::u16string wide;
  Utf8ToWide(utf8, wide);
  return WideToAnsi(wide, ansi);
}

// Starts from a fresh string, so empty input gives an empty result here.
std::string Utf8ToAnsi(const std::string& utf8) {
  std::string ansi;
  Utf8ToAnsi(utf8, ansi);
  return ansi;
}

std::u16string AnsiToWide(const std::string& ansi) {
  std::u16string wide;
  wide.reserve(ansi.size());
  // The byte must be unsigned: a plain char can be negative from 0x80 up and would index before
  // the table.
  for (unsigned char b : ansi) {
    wide.push_back(b < 0x80 ? char16_t(b) : kHigh1251[b - 0x80]);
  }
  return wide;
}
