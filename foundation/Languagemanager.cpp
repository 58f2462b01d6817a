/*
 * Keeps a heap copy of each user-visible text, so that a language file can replace single entries
 * while the program runs. The constructor fills the table from the built-in English texts, and
 * LoadLanguage() overlays it with the entries of an XML file found by FindLanguageFile(). Both go
 * through SetText(), which owns the replacing and freeing. A pointer taken from sTexts is valid
 * only until that entry is replaced.
 */
#include "foundation/Languagemanager.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include <tinyxml.h>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "foundation/Xmlfile.h"
#include "platform/Files.h"
#include "platform/Heap.h"

#include "foundation/Languagetexts.inc"

LangMan * LanguageManager = nullptr;

LangMan::LangMan() {
    // SetText() frees whatever non-null pointer it finds, so the whole table has to be null before
    // the first call.
    for (size_t i = 0; i < LAN_IDS_END; i++) {
        sTexts[i] = nullptr;
        ui16TextsLens[i] = 0;
    }
    for (size_t i = 0; i < LAN_IDS_END; i++) {
        SetText(i, LangEnglishTexts[i], strlen(LangEnglishTexts[i]), "LangMan::LangMan");
    }
}

LangMan::~LangMan() {
    for (size_t i = 0; i < LAN_IDS_END; i++) {
        if (sTexts[i] != nullptr && !platform::hHubHeap.Free(sTexts[i])) {
            ReportFreeFailure("sTexts[i]", "LangMan::~LangMan", 0, platform::hHubHeap.Validate());
        }
        sTexts[i] = nullptr;
    }
}

// Replaces text szIdx by a copy of sTxt; a copy that cannot be made ends the process.
void LangMan::SetText(const size_t szIdx, const char * sTxt, const size_t szLen, const char * sWhere) {
    // The copy is made before the old text is freed, so an entry is never left without a text.
    char * sNew = static_cast<char *>(platform::hHubHeap.Alloc(szLen + 1));
    if (sNew == nullptr) {
        char sWhat[128];
        snprintf(sWhat, sizeof(sWhat), "%zu bytes of memory in %s", szLen + 1, sWhere);
        FatalAllocFailure(sWhat, platform::hHubHeap.Validate());
    }
    memcpy(sNew, sTxt, szLen);
    sNew[szLen] = '\0';

    if (sTexts[szIdx] != nullptr && !platform::hHubHeap.Free(sTexts[szIdx])) {
        // sWhere also picks the label, which tells a failure during a file load from one while
        // setting English texts.
        ReportFreeFailure(strcmp(sWhere, "LangMan::LoadLanguage1") == 0 ? "sTexts[i]1" : "sTexts[i]",
            "LangMan::LoadLanguage", 0, platform::hHubHeap.Validate());
    }
    sTexts[szIdx] = sNew;
    ui16TextsLens[szIdx] = static_cast<uint16_t>(szLen);
}

std::string LangMan::FindLanguageFile(const char * sName, const size_t szLen) {
    const std::string sDir = std::string(sHubPath.c_str(), sHubPath.size()) + "/language";
    std::string sExact = sDir + "/" + std::string(sName, szLen) + ".xml";
    if (IsExistingFile(sExact.c_str())) {
        return sExact;
    }
    for (const std::string & sFile : platform::ListFiles(sDir, ".xml")) {
        // The extension adds 4 bytes: for "russian" (7) only names of 11 bytes qualify, so
        // "russian2.xml" is passed over although its first 7 letters match.
        if (sFile.size() == szLen + 4 && strncasecmp(sFile.c_str(), sName, szLen) == 0) {
            return sDir + "/" + sFile;
        }
    }
    return std::string();
}

void LangMan::LoadLanguage() {
    LoadLanguage(SettingManager != nullptr ? SettingManager->sTexts[SETTXT_Language] : nullptr);
}

void LangMan::LoadLanguage(const char * sName) {
    if (sName == nullptr || sName[0] == '\0') {
        for (size_t i = 0; i < LAN_IDS_END; i++) {
            SetText(i, LangEnglishTexts[i], strlen(LangEnglishTexts[i]), "LangMan::LoadLanguage");
        }
        return;
    }

    const std::string sPath = FindLanguageFile(sName, strlen(sName));
    TiXmlDocument doc;
    // Returning here leaves the table as it was, since no text has been touched yet.
    if (sPath.empty() || !LoadXmlFile(doc, string(sPath.c_str(), sPath.size()))) {
        return;
    }

    const TiXmlElement * pRoot = doc.FirstChildElement();
    if (pRoot == nullptr || strcmp(pRoot->Value(), "Language") != 0) {
        return;
    }

    for (const TiXmlElement * pEntry = pRoot->FirstChildElement(); pEntry != nullptr; pEntry = pEntry->NextSiblingElement()) {
        const char * sId = pEntry->Attribute("Name");
        const char * sText = pEntry->GetText();
        if (sId == nullptr || sText == nullptr) {
            continue;
        }
        const size_t szLen = strlen(sText);
        if (szLen == 0 || szLen > MAX_TEXT_LEN) {
            continue;
        }
        // An ID the file repeats ends up with its last valid text; an unknown ID matches nothing
        // and is ignored.
        for (size_t i = 0; i < LAN_IDS_END; i++) {
            if (strcmp(sId, LangTextIds[i]) == 0) {
                SetText(i, sText, szLen, "LangMan::LoadLanguage1");
                break;
            }
        }
    }
}
