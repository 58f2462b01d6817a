// The table of every user-visible text of the hub, addressed by number:
//   LanguageManager->sTexts[LAN_x], LanguageManager->ui16TextsLens[LAN_x].
// It starts with the built-in English texts; LoadLanguage() applies the
// `Language` setting: empty restores English, a name loads
// language/<name>.xml under sHubPath, whose entries replace texts by their ID. The file is
// found as Windows would find it: the exact name first, else a file of that name written in
// other letter case ("Russian.XML" for "russian").
// Texts are never nullptr and always NUL-terminated. Window thread only.
//
// Language file: root element `Language`; each child element (any name) with
// the attribute `Name` = a text ID (compared exactly) and a text of 1..128
// bytes replaces that text. Anything else, or an unreadable file, changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum LanguageIds : uint16_t {
#include "foundation/Languageids.inc"
    LAN_IDS_END
};

// Text IDs as language files name them, and the built-in English texts.
extern const char * const LangTextIds[LAN_IDS_END];
extern const char * const LangEnglishTexts[LAN_IDS_END];

class LangMan {
public:
    static constexpr size_t MAX_TEXT_LEN = 128;

    char * sTexts[LAN_IDS_END];
    uint16_t ui16TextsLens[LAN_IDS_END];

    LangMan();                  // the built-in English texts
    ~LangMan();

    LangMan(const LangMan &) = delete;
    LangMan & operator=(const LangMan &) = delete;

    // Applies SettingManager's `Language` (nullptr SettingManager: English).
    void LoadLanguage();
    // Same for a given name; nullptr or "" restores the English texts.
    void LoadLanguage(const char * sName);

    // Path of language/<name>.xml for a name of szLen bytes: the exact file when it exists,
    // else the first regular file whose name matches ignoring ASCII letter case; empty when none.
    static std::string FindLanguageFile(const char * sName, const size_t szLen);

private:
    void SetText(const size_t szIdx, const char * sTxt, const size_t szLen, const char * sWhere);
};

extern LangMan * LanguageManager;

// The text of a language id: the loaded language's, or the built-in English one while no
// language is loaded. Every unit reads the texts through it.
inline const char * Lang(const size_t szId) {
    const char * sText = LanguageManager != nullptr ? LanguageManager->sTexts[szId] : nullptr;
    return sText != nullptr ? sText : LangEnglishTexts[szId];
}
