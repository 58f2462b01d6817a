/*
 * Turns a folder of texts into a linked list of ready-made answers and looks chat commands up in
 * it. A refresh frees the old list and appends one node per usable file; a lookup walks the nodes,
 * formats one message around the stored text and queues it. Names, texts and the temporary message
 * all come from the hub heap and go back to it, while the nodes themselves use plain new and
 * delete.
 */
#include "protocol/Textfilemanager.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "platform/Files.h"
#include "platform/Heap.h"
#include "server/User.h"

TextFileMan *TextFileManager = nullptr;

namespace {

// The whole file, or false when it cannot be read.
bool ReadWholeFile(const std::string &sPath, std::string &sOut) {
    FILE *f = fopen(sPath.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) sOut.append(buf, n);
    // fread returns 0 at the end and on an error alike; ferror tells them apart, so a partly read
    // file is refused.
    bool bOk = ferror(f) == 0;
    fclose(f);
    return bOk;
}

char *HeapCopy(const char *sText, size_t szLen, const char *sMember) {
    char *p = platform::hHubHeap.Copy(sText, szLen);
    if (p == nullptr) {
        string sWhat = string(uint64_t(szLen + 1)) + " bytes of memory for " + sMember +
                       " in TextFileMan::RefreshTextFiles";
        ReportAllocFailure(sWhat.c_str(), platform::hHubHeap.Validate());
    }
    return p;
}

}  // namespace

TextFileMan::TextFile::~TextFile() {
    // Either pointer may still be null here, since a node whose copy failed is deleted too.
    platform::hHubHeap.Free(sCommand);
    platform::hHubHeap.Free(sText);
}

TextFileMan::TextFileMan() : TextFiles(nullptr) {}

TextFileMan::~TextFileMan() { Clear(); }

void TextFileMan::Clear() {
    while (TextFiles != nullptr) {
        TextFile *cur = TextFiles;
        TextFiles = cur->next;
        delete cur;
    }
}

void TextFileMan::RefreshTextFiles() {
    if (SettingManager == nullptr || !SettingManager->bBools[SETBOOL_EnableTextFiles]) return;

    Clear();

    const std::string sDir = std::string(sHubPath.c_str()) + "/texts";
    TextFile *pLast = nullptr;
    for (const std::string &sName : platform::ListFiles(sDir, ".txt")) {
        // Fresh for each file, because ReadWholeFile appends to what it is given.
        std::string sContent;
        if (!ReadWholeFile(sDir + "/" + sName, sContent) || sContent.empty()) continue;
        // Added before the copy, so szTextLen counts the closing '|' as well.
        sContent += '|';

        TextFile *pNew = new (std::nothrow) TextFile;
        if (pNew == nullptr) {
            ReportAllocFailure("new TextFile in TextFileMan::RefreshTextFiles", platform::ValidateProcessHeap());
            continue;
        }
        // Cuts the four characters of ".txt": "rules.txt" has 9, so 5 are kept, "rules".
        pNew->sCommand = HeapCopy(sName.data(), sName.size() - 4, "sCommand");
        pNew->sText = HeapCopy(sContent.data(), sContent.size(), "sText");
        if (pNew->sCommand == nullptr || pNew->sText == nullptr) {
            delete pNew;
            continue;
        }
        pNew->szTextLen = sContent.size();

        pNew->prev = pLast;
        // Appending at the tail keeps the listing order, so of two names that differ only in case
        // the earlier one answers.
        if (pLast == nullptr) TextFiles = pNew; else pLast->next = pNew;
        pLast = pNew;
    }
}

bool TextFileMan::ProcessTextFilesCmd(User *u, char *sCommand, bool bFromPM) const {
    const TextFile *cur = TextFiles;
    while (cur != nullptr && strcasecmp(cur->sCommand, sCommand) != 0) cur = cur->next;
    if (cur == nullptr) return false;

    const char *sHubSec = SettingManager->sPreTexts[SETPRETXT_HubSec] != nullptr ? SettingManager->sPreTexts[SETPRETXT_HubSec] : "";
    const size_t szHubSecLen = SettingManager->ui16PreTextsLens[SETPRETXT_HubSec];
    const bool bAsPm = bFromPM || SettingManager->bBools[SETBOOL_SendTextFilesAsPm];

    // A text file may be of any length: the message gets a buffer of its own size.
    const size_t szSize = cur->szTextLen + u->ui32NickLen + 2 * szHubSecLen + 32;
    // The private form is the longest: 17 fixed characters and the NUL fit in the 32 added, and
    // the hub-security nick appears twice.
    char *sMsg = static_cast<char *>(platform::hHubHeap.Alloc(szSize));
    if (sMsg == nullptr) {
        string sWhat = string(uint64_t(szSize)) + " bytes of memory for sMsg in TextFileMan::ProcessTextFilesCmd";
        ReportAllocFailure(sWhat.c_str(), platform::hHubHeap.Validate());
        // The name did match, so the command counts as handled although nothing is sent.
        return true;
    }

    int iLen;
    if (bAsPm) {
        iLen = snprintf(sMsg, szSize, "$To: %s From: %s $<%s> %s", u->Nick, sHubSec, sHubSec, cur->sText);
        if (CheckFormatResult(iLen, szSize, "TextFileMan::ProcessTextFilesCmd1")) UserQueueData(u, sMsg, size_t(iLen));
    } else {
        iLen = snprintf(sMsg, szSize, "<%s> %s", sHubSec, cur->sText);
        if (CheckFormatResult(iLen, szSize, "TextFileMan::ProcessTextFilesCmd2")) UserQueueData(u, sMsg, size_t(iLen));
    }

    platform::hHubHeap.Free(sMsg);
    return true;
}
