/*
 * Holds the hub's settings as three tables (switches, numbers, texts) and derives ready-to-send
 * protocol texts, share limits and ports from them. A setter checks the value, stores it and then
 * runs the Update methods that depend on it; these write sPreTexts and pass changes on through
 * pHooks. While bUpdateLocked is set, during construction and loading, the Update methods return
 * at once, so UpdateAll must run afterwards to build the derived values. The nick and the general
 * redirect go into many texts and have to be rebuilt before them. csSetting guards the reading
 * getters and the entries marked for it.
 */
#include "foundation/Settingmanager.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tinyxml.h>

#include "foundation/Atomicfile.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Resnickmanager.h"
#include "foundation/Xmlfile.h"
#include "platform/Files.h"
#include "platform/Heap.h"

SetMan * SettingManager = nullptr;

namespace {

enum TextFlags : uint8_t {
    TXT_NODOLLAR = 1,   // refuses "$"
    TXT_NOSPACE = 2,    // refuses " "
    TXT_LOCK = 4,       // stored under the settings lock
    TXT_LANGFILE = 8,   // a non-empty value names language/<name>.xml
};

struct SetDefBool {
    const char * sKey;
    bool bDefault;
};

// Both bounds are inclusive. An entry with bLocked is stored under csSetting and SetShort returns
// right after, so such a number cannot trigger any Update method.
struct SetDefShort {
    const char * sKey;
    int16_t iDefault, iMin, iMax;
    bool bLocked;
};

// The lengths count bytes without the NUL, and both bounds are allowed. An empty text is accepted
// only where ui16MinLen is 0.
struct SetDefText {
    const char * sKey;
    const char * sDefault;
    uint16_t ui16MinLen, ui16MaxLen;
    uint8_t ui8Flags;
};

#include "foundation/Settingdefaults.inc"

// Its address also serves as a mark: a slot in sPreTexts that points here was not allocated from
// the heap and must not be freed.
const char sHubSecBuiltin[] = "Hub-Security";
const char sDefaultMOTD[] = "Welcome to Quivan";
const char sSettingsVersion[] = "0.4.1.1";

// The position is the power of 1024 that ShareBytes uses, so "GB" at index 3 stands for 1024 to
// the third. Reordering the names would make the messages disagree with the enforced limits.
const char * const sShareUnits[] = { "B", "kB", "MB", "GB", "TB" };


// Only A to Z are folded, whatever the locale; bytes from 0x80 up must be identical. The
// difference is tested before the end, so "ab" and "abc" part at the NUL against "c" and no read
// goes past the shorter text.
bool EqualNoCase(const char * sA, const char * sB) {
    for (;; sA++, sB++) {
        unsigned char a = static_cast<unsigned char>(*sA), b = static_cast<unsigned char>(*sB);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
        if (a == '\0') return true;
    }
}

// A port piece read as a decimal number (leading blanks and a sign allowed, reading stops at
// the first other character; no digits give 0). A value outside 0..65535 would wrap to another
// port, so it gives -1.
int32_t PortValue(const char * sTxt, const size_t szLen) {
    size_t i = 0;
    while (i < szLen && (sTxt[i] == ' ' || sTxt[i] == '\t')) {
        i++;
    }
    bool bNegative = false;
    if (i < szLen && (sTxt[i] == '+' || sTxt[i] == '-')) {
        bNegative = sTxt[i] == '-';
        i++;
    }
    int32_t iValue = 0;
    // The limit is tested after each digit, so the number is at most 655359 before the return and
    // cannot overflow. For "65536" the last step gives 6553 * 10 + 6 = 65536 and the result is -1.
    for (; i < szLen && sTxt[i] >= '0' && sTxt[i] <= '9'; i++) {
        iValue = iValue * 10 + (sTxt[i] - '0');
        if (iValue > 65535) {
            return -1;
        }
    }
    // "-0" still counts as 0, while "-5" gives -1 as out of range.
    return bNegative && iValue != 0 ? -1 : iValue;
}

// Text that is being built into a fixed buffer by formatting steps. A step that does not
// fit is reported by the format check; the pre-built texts then cannot be made and the
// process ends.
struct TextBuilder {
    // iLen counts the bytes written so far without the NUL, and the buffer is kept NUL-terminated
    // at that place after each step. The buffer belongs to the caller.
    char * sBuf;
    size_t szSize;
    int iLen;

    // Continues after the first iStart bytes already in the buffer.
    TextBuilder(char * sBuffer, const size_t szBufSize, const int iStart = 0) : sBuf(sBuffer), szSize(szBufSize), iLen(iStart) {
        sBuf[iLen] = '\0';
    }

    // Adds one formatted piece at the end of the text. On failure vsnprintf may already have
    // written a cut-off piece, so the NUL is put back at the old end and the earlier text stays
    // usable. The caller can then skip the message instead of ending the process.
    bool TryFormat(const char * sWhere, const char * sFormat, ...) __attribute__((format(printf, 3, 4))) {
        va_list args;
        va_start(args, sFormat);
        // With no room left the size becomes 0, and vsnprintf then writes nothing but still
        // returns the length it would need.
        const size_t szLeft = static_cast<size_t>(iLen) < szSize ? szSize - iLen : 0;
        const int n = vsnprintf(sBuf + iLen, szLeft, sFormat, args);
        va_end(args);
        const bool bOk = iLen == 0 ? CheckFormatResult(n, szSize, sWhere) : CheckFormatResultAt(n, iLen + n, szSize, sWhere);
        if (bOk) {
            iLen += n;
        } else {
            sBuf[iLen] = '\0';
        }
        return bOk;
    }

    // For texts the hub cannot do without: a piece that does not fit ends the process instead of
    // leaving a shortened protocol message.
    template <typename... Args>
    void Format(const char * sWhere, const char * sFormat, Args... args) {
        if (!TryFormat(sWhere, sFormat, args...)) {
            exit(EXIT_FAILURE);
        }
    }

    // Takes a counted run of bytes, so a part of a longer text can be added without a NUL after
    // it. FillLimitMessage uses this for the stretches between two placeholders.
    void Append(const char * sWhere, const char * sTxt, const size_t szLen) {
        if (szLen == 0) {
            return;
        }
        if (!CheckFormatResultAt(static_cast<int>(szLen), iLen + static_cast<int>(szLen), szSize, sWhere)) {
            exit(EXIT_FAILURE);
        }
        memcpy(sBuf + iLen, sTxt, szLen);
        iLen += static_cast<int>(szLen);
        sBuf[iLen] = '\0';
    }
};

// Until the serving program installs its own, a setting change reaches nothing outside the store.
class NoSetManHooks final : public SetManHooks {
public:
    bool IsServing() override { return false; }
    bool HasListeners() override { return false; }
    bool FirstListenerRunning() override { return false; }
    void UpdateAutoRegState() override {}
    void UpdateServers() override {}
    void RestartUdpReceiver(const uint16_t) override {}
    void StartScripting() override {}
    void StopScripting() override {}
    void RefreshTextFiles() override {}
    void UpdateTrayIcon() override {}
    void UpdateTitle() override {}
    void UpdateWindowsLanguage() override {}
    void AddReservedNick(const char *) override {}
    void DelReservedNick(const char *) override {}
    void Add2NickList(const char *, const size_t, const bool) override {}
    void DelFromNickList(const char *, const bool) override {}
    void AddBot2MyInfos(const char *, const size_t) override {}
    void RemoveBotFromMyInfos(const char *, const size_t) override {}
    void QueueToAll(const char *, const size_t) override {}
    void QueueHello(const char *, const size_t) override {}
    void QueueInfo(const char *, const size_t) override {}
    void QueueOpList(const char *, const size_t) override {}
    void SendToOpChatUsers(const char *, const size_t) override {}
    void SendToNonOpChatUsers(const char *, const size_t) override {}
    void AnnounceOpChat(const char *, const size_t, const char *, const size_t, const char *, const size_t,
        const bool) override {}
};

// Stands in whenever no hooks are installed, so pHooks is never null and its calls need no test.
// Its IsServing answers false, which keeps the announcing steps from running.
NoSetManHooks noHooks;


// Null is accepted, since unset texts and empty slots are null. A failed free is reported and the
// caller carries on.
void HeapFree(char * sTxt, const char * sMember, const char * sMethod) {
    if (sTxt != nullptr && !platform::hHubHeap.Free(sTxt)) {
        ReportFreeFailure(sMember, sMethod, 0, platform::hHubHeap.Validate());
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction, getters, setters

SetMan::SetMan() : ui64MinShare(0), ui64MaxShare(0), sMOTD(nullptr), ui16MOTDLen(0), bBotsSameNick(false),
    bUpdateLocked(true), ui8FullMyINFOOption(0), pHooks(&noHooks) {
    // The pointers must be null before the defaults are set, because SetText frees whatever the
    // slot holds. The plain values get a known start too, since the setters compare with the old
    // value.
    for (size_t i = 0; i < SETPRETXT_COUNT; i++) {
        sPreTexts[i] = nullptr;
        ui16PreTextsLens[i] = 0;
    }
    for (size_t i = 0; i < SETTXT_COUNT; i++) {
        sTexts[i] = nullptr;
        ui16TextsLens[i] = 0;
    }
    for (size_t i = 0; i < PORTS_MAX; i++) {
        ui16PortNumbers[i] = 0;
    }
    for (size_t i = 0; i < SETBOOL_COUNT; i++) {
        bBools[i] = false;
    }
    for (size_t i = 0; i < SETSHORT_COUNT; i++) {
        iShorts[i] = 0;
    }

    // Defaults take the same way as later changes, so they must pass the same checks: a number
    // outside its own range would stay 0 and a text refused by CheckText would stay unset. The
    // Update methods these calls reach do nothing yet, as bUpdateLocked is still true.
    for (size_t i = 0; i < SETBOOL_COUNT; i++) {
        SetBool(i, boolDefs[i].bDefault);
    }
    for (size_t i = 0; i < SETSHORT_COUNT; i++) {
        SetShort(i, shortDefs[i].iDefault);
    }
    for (size_t i = 0; i < SETTXT_COUNT; i++) {
        SetText(i, textDefs[i].sDefault);
    }

    // Comes after the defaults, so values in the file replace them and settings missing from the
    // file keep them.
    LoadXML();

    // Set after the load, so a 0 stored in the file does not outlast start-up.
    bBools[SETBOOL_CheckIpInCommands] = true;
}

SetMan::~SetMan() {
    // Saving comes first, as it reads the MOTD and the texts that are freed below.
    SaveXML();

    HeapFree(sMOTD, "sMOTD", "SetMan::~SetMan");
    sMOTD = nullptr;
    for (size_t i = 0; i < SETTXT_COUNT; i++) {
        HeapFree(sTexts[i], "sTexts[i]", "SetMan::~SetMan");
        sTexts[i] = nullptr;
    }
    for (size_t i = 0; i < SETPRETXT_COUNT; i++) {
        // The built-in nick is static storage and is left out of the freeing.
        if (sPreTexts[i] != sHubSecBuiltin) {
            char sMember[32];
            snprintf(sMember, sizeof(sMember), "sPreTexts[%zu]", i);
            HeapFree(sPreTexts[i], sMember, "SetMan::~SetMan");
        }
        sPreTexts[i] = nullptr;
    }
}

// The hooks object is not owned: it is never deleted here and must live as long as it is
// installed. Null puts the do-nothing hooks back.
void SetMan::SetHooks(SetManHooks * pNewHooks) {
    pHooks = pNewHooks != nullptr ? pNewHooks : &noHooks;
}

// These lookups accept any index. One past the table gives false, 0 or an empty text, so callers
// can use the result without a test.
bool SetMan::DefaultBool(const size_t szIdx) { return szIdx < SETBOOL_COUNT && boolDefs[szIdx].bDefault; }
int16_t SetMan::DefaultShort(const size_t szIdx) { return szIdx < SETSHORT_COUNT ? shortDefs[szIdx].iDefault : 0; }
const char * SetMan::DefaultText(const size_t szIdx) { return szIdx < SETTXT_COUNT ? textDefs[szIdx].sDefault : ""; }
const char * SetMan::BoolKey(const size_t szIdx) { return szIdx < SETBOOL_COUNT ? boolDefs[szIdx].sKey : ""; }
const char * SetMan::ShortKey(const size_t szIdx) { return szIdx < SETSHORT_COUNT ? shortDefs[szIdx].sKey : ""; }
const char * SetMan::TextKey(const size_t szIdx) { return szIdx < SETTXT_COUNT ? textDefs[szIdx].sKey : ""; }

bool SetMan::GetBool(const size_t szIdx) {
    std::lock_guard<std::mutex> lock(csSetting);
    return szIdx < SETBOOL_COUNT && bBools[szIdx];
}

uint16_t SetMan::GetFirstPort() {
    std::lock_guard<std::mutex> lock(csSetting);
    return ui16PortNumbers[0];
}

int16_t SetMan::GetShort(const size_t szIdx) {
    std::lock_guard<std::mutex> lock(csSetting);
    return szIdx < SETSHORT_COUNT ? iShorts[szIdx] : 0;
}

// Adds the text after what sBuf already holds, cut to the room left, with a closing NUL. With a
// 16-byte buffer holding "abc", 12 bytes of a 20-byte text are copied and the NUL goes to position
// 15. An unset text or a bad index leaves the buffer as it was.
void SetMan::AppendText(char * sBuf, const size_t szBufSize, const size_t szIdx) {
    if (szBufSize == 0 || szIdx >= SETTXT_COUNT) {
        return;
    }
    std::lock_guard<std::mutex> lock(csSetting);
    if (sTexts[szIdx] == nullptr) {
        return;
    }
    // The search stops at szBufSize - 1, so the room computed below cannot wrap below zero even if
    // the buffer came in without a NUL.
    const size_t szUsed = strnlen(sBuf, szBufSize - 1);
    size_t szCopy = ui16TextsLens[szIdx];
    if (szCopy > szBufSize - 1 - szUsed) {
        szCopy = szBufSize - 1 - szUsed;
    }
    memcpy(sBuf + szUsed, sTexts[szIdx], szCopy);
    sBuf[szUsed + szCopy] = '\0';
}

// A value equal to the stored one causes no follow-up, so nothing is announced twice. Otherwise
// the new value is stored before the switch, because the Update methods called there read it from
// bBools.
void SetMan::SetBool(const size_t szIdx, const bool bValue) {
    if (szIdx >= SETBOOL_COUNT || bBools[szIdx] == bValue) {
        return;
    }

    // Stored under csSetting, the lock GetBool takes. It has no dependent texts, so the method
    // ends here.
    if (szIdx == SETBOOL_AntiMoGlo) {
        std::lock_guard<std::mutex> lock(csSetting);
        bBools[szIdx] = bValue;
        return;
    }

    bBools[szIdx] = bValue;

    switch (szIdx) {
        case SETBOOL_AutoRegister:
            if (!bUpdateLocked) {
                pHooks->UpdateAutoRegState();
            }
            break;
        case SETBOOL_RegOnlyRedir:
            UpdateRegOnlyMessage();
            break;
        case SETBOOL_ShareLimitRedir:
            UpdateShareLimitMessage();
            break;
        case SETBOOL_SlotsLimitRedir:
            UpdateSlotsLimitMessage();
            break;
        case SETBOOL_HubSlotRatioRedir:
            UpdateHubSlotRatioMessage();
            break;
        case SETBOOL_MaxHubsLimitRedir:
            UpdateMaxHubsLimitMessage();
            break;
        case SETBOOL_RegBot: {
            // Must be read before UpdateBotsSameNick, which clears the flag as soon as either bot
            // is switched off. Afterwards it could no longer be told that the operator chat still
            // uses this nick.
            const bool bWasShared = bBotsSameNick;
            UpdateBotsSameNick();
            if (!bValue) {
                if (bWasShared) {
                    // The operator chat keeps the nick: only the users without it lose the bot.
                    WithdrawBotKeptByOpChat();
                } else {
                    // Has to come before UpdateBot below: that call frees the bot's MyINFO text,
                    // which DisableBot still needs to take the bot out of the MyINFO list.
                    DisableBot(true);
                }
                // When the bot was switched off, this only clears its MyINFO text and returns.
                UpdateBot(true);
                if (bWasShared) {
                    UpdateOpChat(false);  // its own MyINFO in place of the bot's
                }
            } else if (bBotsSameNick) {
                // Only the operator chat's users knew the nick: it is new to everybody else and
                // to the lists of later logins.
                bBotsSameNick = false;
                // With the flag set, UpdateBot would leave out the $Hello and $OpList steps and,
                // on a running hub, the nick list. The flag is lowered for this one call and
                // raised again after it, since both bots do share the nick.
                UpdateBot(true);
                bBotsSameNick = true;
            } else {
                UpdateBot(true);
            }
            break;
        }
        case SETBOOL_UseBotNickAsHubSec:
            RebuildNickTexts();
            break;
        case SETBOOL_RegOpChat: {
            const bool bWasShared = bBotsSameNick;
            UpdateBotsSameNick();
            // With one nick for both, the hub bot keeps it for everybody: nothing leaves.
            if (!bValue && !bWasShared) {
                // Still uses the current nick, and runs before UpdateOpChat clears the operator
                // chat's texts.
                DisableOpChat(true);
            }
            UpdateOpChat(true);
            break;
        }
        case SETBOOL_EnableScripting:
            UpdateScripting();
            break;
        case SETBOOL_EnableTrayIcon:
            if (!bUpdateLocked) {
                pHooks->UpdateTrayIcon();
            }
            break;
        case SETBOOL_EnableTextFiles:
            // Only switching on has a follow-up; switching off just stores the value.
            if (bValue && !bUpdateLocked) {
                pHooks->RefreshTextFiles();
            }
            break;
        case SETBOOL_MOTDAsPm:
        case SETBOOL_DisableMOTD:
            UpdateMOTD();
            break;
        case SETBOOL_NickLimitRedir:
            UpdateNickLimitMessage();
            break;
        default:
            break;
    }
}

// A value outside the range is ignored and not clamped, so the old one stays. Negative numbers are
// refused before the table is consulted, whatever its bounds say.
void SetMan::SetShort(const size_t szIdx, const int16_t i16Value) {
    if (szIdx >= SETSHORT_COUNT || i16Value < 0 || iShorts[szIdx] == i16Value ||
        i16Value < shortDefs[szIdx].iMin || i16Value > shortDefs[szIdx].iMax) {
        return;
    }

    if (shortDefs[szIdx].bLocked) {
        std::lock_guard<std::mutex> lock(csSetting);
        iShorts[szIdx] = i16Value;
        return;
    }

    iShorts[szIdx] = i16Value;

    switch (szIdx) {
        // Both the byte limit and the message are made from the number and its unit, so a change
        // to either one refreshes both.
        case SETSHORT_MinShareLimit:
        case SETSHORT_MinShareUnits:
            UpdateMinShare();
            UpdateShareLimitMessage();
            break;
        case SETSHORT_MaxShareLimit:
        case SETSHORT_MaxShareUnits:
            UpdateMaxShare();
            UpdateShareLimitMessage();
            break;
        case SETSHORT_MinSlotsLimit:
        case SETSHORT_MaxSlotsLimit:
            UpdateSlotsLimitMessage();
            break;
        case SETSHORT_HubSlotRatioHubs:
        case SETSHORT_HubSlotRatioSlots:
            UpdateHubSlotRatioMessage();
            break;
        case SETSHORT_MaxHubsLimit:
            UpdateMaxHubsLimitMessage();
            break;
        case SETSHORT_NoTagOption:
            UpdateNoTagMessage();
            break;
        case SETSHORT_MinNickLen:
        case SETSHORT_MaxNickLen:
            UpdateNickLimitMessage();
            break;
        default:
            break;
    }
}

// Decides whether a text may be stored and changes nothing. SetText asks it before touching the
// old value, so a refused text leaves the setting and everything built from it as they were.
bool SetMan::CheckText(const size_t szIdx, const char * sTxt, const size_t szLen) const {
    const SetDefText & def = textDefs[szIdx];
    if (szLen < def.ui16MinLen || szLen > def.ui16MaxLen) {
        return false;
    }
    // "|" ends a message in the protocol and in the pre-built texts. Inside a value it would cut
    // the message short and turn the rest into another one.
    if (szLen != 0 && memchr(sTxt, '|', szLen) != nullptr) {
        return false;
    }
    // cfg/Settings.xml keeps a text up to its first NUL: what follows would be lost at the next
    // start, so such a text is not taken now.
    if (szLen != 0 && memchr(sTxt, '\0', szLen) != nullptr) {
        return false;
    }
    if ((def.ui8Flags & TXT_NODOLLAR) != 0 && memchr(sTxt, '$', szLen) != nullptr) {
        return false;
    }
    if ((def.ui8Flags & TXT_NOSPACE) != 0 && memchr(sTxt, ' ', szLen) != nullptr) {
        return false;
    }

    switch (szIdx) {
        case SETTXT_TCPPorts: {
            // A port above 65535 would silently listen on another port.
            size_t szStart = 0;
            // Runs one step past the last byte so that the piece after the last ";" is tested too.
            // In "411;70000" the first piece passes at position 3, the second starts at 4 and
            // gives -1, and the whole text is refused. An empty piece reads as 0 and passes.
            for (size_t i = 0; i <= szLen; i++) {
                if (i == szLen || sTxt[i] == ';') {
                    if (PortValue(sTxt + szStart, i - szStart) < 0) {
                        return false;
                    }
                    szStart = i + 1;
                }
            }
            break;
        }
        case SETTXT_UDPPort:
            if (PortValue(sTxt, szLen) < 0) {
                return false;
            }
            break;
        case SETTXT_Language: {
            // An empty name is accepted without looking for a file.
            if (szLen == 0) {
                break;
            }
            // The name becomes part of a path: only a plain file name in the language folder.
            if (memchr(sTxt, '/', szLen) != nullptr || memchr(sTxt, '\\', szLen) != nullptr) {
                return false;
            }
            // Refuses two dots in a row anywhere, so "a..b" fails as well. Writing the bound as i
            // + 1 keeps the second read inside the text.
            for (size_t i = 0; i + 1 < szLen; i++) {
                if (sTxt[i] == '.' && sTxt[i + 1] == '.') {
                    return false;
                }
            }
            // A name is taken only when its language file can be found now, so a mistyped one
            // leaves the current language in use.
            if (LangMan::FindLanguageFile(sTxt, szLen).empty()) {
                return false;
            }
            break;
        }
        default:
            break;
    }
    return true;
}

void SetMan::SetText(const size_t szIdx, const char * sTxt) {
    // Null is passed on as an empty text, which clears the setting if its minimum length allows
    // that.
    SetText(szIdx, sTxt, sTxt != nullptr ? strlen(sTxt) : 0);
}

void SetMan::SetText(const size_t szIdx, const char * sTxt, const size_t szLen) {
    if (szIdx >= SETTXT_COUNT) {
        return;
    }
    if (sTxt == nullptr && szLen != 0) {
        return;
    }
    // Stops only for an unchanged non-empty text. An unset one is null, so storing an empty text
    // over it goes on and runs the follow-up steps again.
    if (sTexts[szIdx] != nullptr && ui16TextsLens[szIdx] == szLen && memcmp(sTexts[szIdx], sTxt, szLen) == 0) {
        return;
    }
    if (!CheckText(szIdx, sTxt, szLen)) {
        return;
    }

    // Must come before the old text is freed: withdrawing a bot needs its old nick for the $Quit
    // line and for releasing the reservation.
    BeforeTextStore(szIdx);

    {
        // The lock is taken only for entries marked TXT_LOCK and is given back at the end of this
        // block. AfterTextStore must run without it, because UpdateTCPPorts locks csSetting again
        // through StoreFirstPort and a std::mutex cannot be taken twice by one thread.
        std::unique_lock<std::mutex> lock(csSetting, std::defer_lock);
        if ((textDefs[szIdx].ui8Flags & TXT_LOCK) != 0) {
            lock.lock();
        }

        // The old text is freed before the new one is copied, so sTxt must not point into the
        // stored text.
        HeapFree(sTexts[szIdx], "memory", "SetMan::SetText");
        sTexts[szIdx] = nullptr;
        ui16TextsLens[szIdx] = 0;

        // An empty text stays null with length 0. Other methods rely on this and test for null to
        // see whether a topic, a redirect or a nick is set.
        if (szLen != 0) {
            sTexts[szIdx] = platform::hHubHeap.Copy(sTxt, szLen);
            if (sTexts[szIdx] == nullptr) {
                char sWhat[96];
                snprintf(sWhat, sizeof(sWhat), "%zu bytes of memory in SetMan::SetText", szLen + 1);
                FatalAllocFailure(sWhat, platform::hHubHeap.Validate());
            }
            ui16TextsLens[szIdx] = static_cast<uint16_t>(szLen);
        }
    }

    AfterTextStore(szIdx);
}

void SetMan::BeforeTextStore(const size_t szIdx) {
    switch (szIdx) {
        case SETTXT_BotNick:
            // A nick shared with the operator chat stays reserved, because the operator chat goes
            // on using it.
            if (pHooks->IsServing() && !bBotsSameNick && sTexts[SETTXT_BotNick] != nullptr) {
                pHooks->DelReservedNick(sTexts[SETTXT_BotNick]);
            }
            if (bBools[SETBOOL_RegBot]) {
                DisableBot(true);
            }
            break;
        case SETTXT_BotDescription:
        case SETTXT_BotEmail:
            if (bBools[SETBOOL_RegBot]) {
                // Only the old MyINFO is withdrawn. The nick does not change, so no $Quit is sent
                // and the nick list is left alone.
                DisableBot(false);
            }
            break;
        case SETTXT_OpChatNick:
            if (pHooks->IsServing() && !bBotsSameNick && sTexts[SETTXT_OpChatNick] != nullptr) {
                pHooks->DelReservedNick(sTexts[SETTXT_OpChatNick]);
            }
            if (bBools[SETBOOL_RegOpChat]) {
                DisableOpChat(true);
            }
            break;
        default:
            break;
    }
}

// Rebuilds what depends on the text just stored. Together with BeforeTextStore it forms a pair:
// what that one withdrew under the old value is announced here under the new one.
void SetMan::AfterTextStore(const size_t szIdx) {
    switch (szIdx) {
        case SETTXT_HubName:
        case SETTXT_HubTopic:
            if (!bUpdateLocked) {
                pHooks->UpdateTitle();
            }
            UpdateHubNameWelcome();
            UpdateHubName();
            break;
        case SETTXT_TCPPorts:
            UpdateTCPPorts();
            break;
        case SETTXT_UDPPort:
            UpdateUDPPort();
            break;
        case SETTXT_RedirectAddress:
            // Comes first, because the refusals below copy the general redirect from its pre-built
            // text. They are rebuilt only where they can contain it: the message has its redirect
            // switched on, or the ban address has no value of its own.
            UpdateRedirectAddress();
            if (bBools[SETBOOL_RegOnlyRedir]) UpdateRegOnlyMessage();
            if (bBools[SETBOOL_ShareLimitRedir]) UpdateShareLimitMessage();
            if (bBools[SETBOOL_SlotsLimitRedir]) UpdateSlotsLimitMessage();
            if (bBools[SETBOOL_HubSlotRatioRedir]) UpdateHubSlotRatioMessage();
            if (bBools[SETBOOL_MaxHubsLimitRedir]) UpdateMaxHubsLimitMessage();
            if (iShorts[SETSHORT_NoTagOption] == 2) UpdateNoTagMessage();
            if (sTexts[SETTXT_TempBanRedirAddress] == nullptr) UpdateTempBanRedirAddress();
            if (sTexts[SETTXT_PermBanRedirAddress] == nullptr) UpdatePermBanRedirAddress();
            if (bBools[SETBOOL_NickLimitRedir]) UpdateNickLimitMessage();
            break;
        case SETTXT_RegOnlyMessage:
        case SETTXT_RegOnlyRedirAddress:
            UpdateRegOnlyMessage();
            break;
        case SETTXT_ShareLimitMessage:
        case SETTXT_ShareLimitRedirAddress:
            UpdateShareLimitMessage();
            break;
        case SETTXT_SlotsLimitMessage:
        case SETTXT_SlotsLimitRedirAddress:
            UpdateSlotsLimitMessage();
            break;
        case SETTXT_HubSlotRatioMessage:
        case SETTXT_HubSlotRatioRedirAddress:
            UpdateHubSlotRatioMessage();
            break;
        case SETTXT_MaxHubsLimitMessage:
        case SETTXT_MaxHubsLimitRedirAddress:
            UpdateMaxHubsLimitMessage();
            break;
        case SETTXT_NoTagMessage:
        case SETTXT_NoTagRedirAddress:
            UpdateNoTagMessage();
            break;
        case SETTXT_BotNick:
            // The bot's nick may also be the sender name of the hub's own messages, so the texts
            // that begin with that name are made again.
            RebuildNickTexts();
            // Whether the nick is shared is worked out anew before the reservation, since the new
            // nick may equal the operator chat's or no longer do so. UpdateBot below depends on
            // the same answer.
            UpdateBotsSameNick();
            if (pHooks->IsServing() && !bBotsSameNick && sTexts[SETTXT_BotNick] != nullptr) {
                pHooks->AddReservedNick(sTexts[SETTXT_BotNick]);
            }
            UpdateBot(true);
            break;
        case SETTXT_BotDescription:
        case SETTXT_BotEmail:
            UpdateBot(false);
            break;
        case SETTXT_OpChatNick:
            // As with the bot's nick, the shared flag must be settled before reserving and
            // announcing. If the new nick is the bot's, neither the reservation nor the
            // announcement is made here.
            UpdateBotsSameNick();
            if (pHooks->IsServing() && !bBotsSameNick && sTexts[SETTXT_OpChatNick] != nullptr) {
                pHooks->AddReservedNick(sTexts[SETTXT_OpChatNick]);
            }
            UpdateOpChat(true);
            break;
        case SETTXT_OpChatDescription:
        case SETTXT_OpChatEmail:
            UpdateOpChat(false);
            break;
        case SETTXT_TempBanRedirAddress:
            UpdateTempBanRedirAddress();
            break;
        case SETTXT_PermBanRedirAddress:
            UpdatePermBanRedirAddress();
            break;
        case SETTXT_NickLimitMessage:
        case SETTXT_NickLimitRedirAddress:
            UpdateNickLimitMessage();
            break;
        case SETTXT_Language:
            UpdateLanguage();
            UpdateHubNameWelcome();
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// MOTD

void SetMan::SetMOTD(const char * sTxt, const size_t szLen) {
    // An unchanged message is left in place. This method only replaces the stored message; the
    // pre-built one that is sent changes when UpdateMOTD runs.
    if (sMOTD != nullptr && ui16MOTDLen == szLen && memcmp(sMOTD, sTxt, szLen) == 0) {
        return;
    }

    HeapFree(sMOTD, "sMOTD", "SetMan::SetMOTD");
    sMOTD = nullptr;
    ui16MOTDLen = 0;

    if (szLen == 0 || sTxt == nullptr) {
        return;
    }

    // A longer message is cut to MOTD_MAX_LEN bytes and not refused.
    const size_t szTake = szLen > MOTD_MAX_LEN ? MOTD_MAX_LEN : szLen;
    sMOTD = platform::hHubHeap.Copy(sTxt, szTake);
    if (sMOTD == nullptr) {
        char sWhat[96];
        snprintf(sWhat, sizeof(sWhat), "%zu bytes of memory in SetMan::SetMOTD for sMOTD", szTake + 1);
        // A failed copy is reported and leaves the hub without a MOTD, while SetText ends the
        // process in the same case.
        ReportAllocFailure(sWhat, platform::hHubHeap.Validate());
        return;
    }
    ui16MOTDLen = static_cast<uint16_t>(szTake);
    CheckMOTD();
}

// Replaces each "|" in place with "0", so the length does not change and the message cannot end
// early when it is sent.
void SetMan::CheckMOTD() {
    for (uint16_t i = 0; i < ui16MOTDLen; i++) {
        if (sMOTD[i] == '|') {
            sMOTD[i] = '0';
        }
    }
}

// Does not free an old message, so callers must have released it and set sMOTD to null. The
// default has 17 characters, which with the NUL makes the 18 bytes named in the failure text.
void SetMan::CreateDefaultMOTD() {
    sMOTD = platform::hHubHeap.Copy(sDefaultMOTD, sizeof(sDefaultMOTD) - 1);
    if (sMOTD == nullptr) {
        FatalAllocFailure("18 bytes of memory in SetMan::SetMan for sMOTD", platform::hHubHeap.Validate());
    }
    ui16MOTDLen = sizeof(sDefaultMOTD) - 1;
}

void SetMan::LoadMOTD() {
    HeapFree(sMOTD, "sMOTD", "SetMan::SetMan");
    sMOTD = nullptr;
    ui16MOTDLen = 0;

    const string sPath = sHubPath + "/cfg/Motd.txt";
    FILE * f = fopen(sPath.c_str(), "rb");
    if (f == nullptr) {
        CreateDefaultMOTD();
        return;
    }

    // The size stays -1 when seeking fails, and ftell gives -1 on failure too. Both cases lead to
    // the default message below.
    long lSize = -1;
    if (fseek(f, 0, SEEK_END) == 0) {
        lSize = ftell(f);
        fseek(f, 0, SEEK_SET);
    }
    // An empty file means that no MOTD is wanted, unlike a missing one, which gives the default.
    // SaveMOTD writes an empty file for a null message, so a cleared MOTD stays cleared after a
    // restart.
    if (lSize == 0) {
        fclose(f);
        return;
    }
    if (lSize < 0) {
        fclose(f);
        CreateDefaultMOTD();
        return;
    }

    const size_t szTake = lSize > MOTD_MAX_LEN ? MOTD_MAX_LEN : static_cast<size_t>(lSize);
    sMOTD = static_cast<char *>(platform::hHubHeap.Alloc(szTake + 1));
    if (sMOTD == nullptr) {
        fclose(f);
        char sWhat[96];
        snprintf(sWhat, sizeof(sWhat), "%zu bytes of memory in SetMan::SetMan for sMOTD", szTake + 1);
        FatalAllocFailure(sWhat, platform::hHubHeap.Validate());
    }
    const size_t szRead = fread(sMOTD, 1, szTake, f);
    fclose(f);
    // A short read discards the partial text and uses the default, as the rest of the buffer was
    // never filled. The buffer must go first because CreateDefaultMOTD overwrites the pointer.
    if (szRead != szTake) {
        HeapFree(sMOTD, "sMOTD", "SetMan::SetMan");
        sMOTD = nullptr;
        CreateDefaultMOTD();
        return;
    }
    sMOTD[szTake] = '\0';
    ui16MOTDLen = static_cast<uint16_t>(szTake);
    CheckMOTD();
}

void SetMan::SaveMOTD() {
    SaveFileAtomically(sHubPath + "/cfg/Motd.txt", sMOTD != nullptr ? sMOTD : "", ui16MOTDLen);
}

// ---------------------------------------------------------------------------------------------
// cfg/Settings.xml

void SetMan::LoadXML() {
    // Keeps the Update methods from acting on half-loaded settings, so the order of the entries in
    // the file does not matter to the derived texts.
    bUpdateLocked = true;

    LoadMOTD();

    TiXmlDocument doc;
    if (LoadXmlFile(doc, sHubPath + "/cfg/Settings.xml")) {
        const TiXmlElement * pRoot = doc.RootElement();
        if (pRoot != nullptr && strcmp(pRoot->Value(), "Quivan") == 0) {
            for (const TiXmlElement * pGroup = pRoot->FirstChildElement(); pGroup != nullptr; pGroup = pGroup->NextSiblingElement()) {
                const char * sGroup = pGroup->Value();
                // An element with any other name is skipped with all it contains, and the rest of
                // the file is still read.
                const int iKind = strcmp(sGroup, "Booleans") == 0 ? 0 : strcmp(sGroup, "Integers") == 0 ? 1 :
                    strcmp(sGroup, "Strings") == 0 ? 2 : -1;
                if (iKind < 0) {
                    continue;
                }

                for (const TiXmlElement * pItem = pGroup->FirstChildElement(); pItem != nullptr; pItem = pItem->NextSiblingElement()) {
                    const char * sName = pItem->Attribute("Name");
                    if (sName == nullptr) {
                        continue;
                    }
                    const char * sValue = pItem->GetText();

                    if (iKind == 0) {
                        if (sValue == nullptr) {
                            continue;
                        }
                        // Any non-zero number means true. Text that does not begin with a number
                        // gives 0 and so false.
                        const bool bValue = strtol(sValue, nullptr, 10) != 0;
                        for (size_t i = 0; i < SETBOOL_COUNT; i++) {
                            if (strcmp(boolDefs[i].sKey, sName) == 0) {
                                SetBool(i, bValue);
                            }
                        }
                    } else if (iKind == 1) {
                        if (sValue == nullptr) {
                            continue;
                        }
                        const long lValue = strtol(sValue, nullptr, 10);
                        // Tested before the cast to 16 bits, which would otherwise turn 65537 into
                        // 1. SetShort then applies the setting's own, perhaps narrower, range.
                        if (lValue < 0 || lValue > 32767) {
                            continue;
                        }
                        for (size_t i = 0; i < SETSHORT_COUNT; i++) {
                            if (strcmp(shortDefs[i].sKey, sName) == 0) {
                                SetShort(i, static_cast<int16_t>(lValue));
                            }
                        }
                    } else {
                        // An element without text is a real value here, the empty one, and has to
                        // replace a non-empty default. For switches and numbers the same case is
                        // skipped.
                        if (sValue == nullptr) {
                            sValue = "";
                        }
                        for (size_t i = 0; i < SETTXT_COUNT; i++) {
                            if (strcmp(textDefs[i].sKey, sName) == 0) {
                                SetText(i, sValue, strlen(sValue));
                            }
                        }
                    }
                }
            }
        }
    }

    // From here on setters update their dependents at once. The texts that depend on the loaded
    // values are not built by this method; UpdateAll does that.
    bUpdateLocked = false;
}

// Writes the MOTD to its own file and then only the settings that differ from their defaults. An
// entry left out gets its default at the next load, so an untouched setting follows a later change
// of the default table.
void SetMan::SaveXML() {
    SaveMOTD();

    TiXmlDocument doc;
    NewXmlDocument(doc);

    TiXmlElement * pRoot = new TiXmlElement("Quivan");
    pRoot->SetAttribute("Version", sSettingsVersion);
    // LinkEndChild hands the element to the document, which deletes it with all its children. The
    // same holds for each element and text linked below, so none of them is deleted here.
    doc.LinkEndChild(pRoot);

    TiXmlElement * pBools = new TiXmlElement("Booleans");
    pRoot->LinkEndChild(pBools);
    for (size_t i = 0; i < SETBOOL_COUNT; i++) {
        if (bBools[i] == boolDefs[i].bDefault) {
            continue;
        }
        TiXmlElement * pItem = new TiXmlElement("Bool");
        pItem->SetAttribute("Name", boolDefs[i].sKey);
        pItem->LinkEndChild(new TiXmlText(bBools[i] ? "1" : "0"));
        pBools->LinkEndChild(pItem);
    }

    TiXmlElement * pInts = new TiXmlElement("Integers");
    pRoot->LinkEndChild(pInts);
    for (size_t i = 0; i < SETSHORT_COUNT; i++) {
        if (iShorts[i] == shortDefs[i].iDefault) {
            continue;
        }
        // The longest 16-bit number, "-32768", takes 6 characters and a NUL, so it fits in 8
        // bytes.
        char sValue[8];
        snprintf(sValue, sizeof(sValue), "%d", iShorts[i]);
        TiXmlElement * pItem = new TiXmlElement("Integer");
        pItem->SetAttribute("Name", shortDefs[i].sKey);
        pItem->LinkEndChild(new TiXmlText(sValue));
        pInts->LinkEndChild(pItem);
    }

    TiXmlElement * pStrings = new TiXmlElement("Strings");
    pRoot->LinkEndChild(pStrings);
    for (size_t i = 0; i < SETTXT_COUNT; i++) {
        const char * sDefault = textDefs[i].sDefault;
        const size_t szDefaultLen = strlen(sDefault);
        // The lengths are compared first. When both are 0 the stored pointer is null, and the test
        // for 0 keeps it away from memcmp.
        if (ui16TextsLens[i] == szDefaultLen && (szDefaultLen == 0 || memcmp(sTexts[i], sDefault, szDefaultLen) == 0)) {
            continue;
        }
        TiXmlElement * pItem = new TiXmlElement("String");
        pItem->SetAttribute("Name", textDefs[i].sKey);
        // A text that was cleared although its default is not empty is written as an empty
        // element, which LoadXML reads back as empty.
        pItem->LinkEndChild(new TiXmlText(sTexts[i] != nullptr ? sTexts[i] : ""));
        pStrings->LinkEndChild(pItem);
    }

    SaveXmlFile(doc, sHubPath + "/cfg/Settings.xml");
}

// True only when the file was missing and has now been written. False covers both a file that was
// already there, which is left untouched, and a failed save.
bool SetMan::WriteStarterSettingsIfMissing() {
    const string sPath = sHubPath + "/cfg/Settings.xml";
    if (IsExistingFile(sPath.c_str())) {
        return false;
    }
    // The folder has to exist before the file can be saved into it.
    platform::MakeDir(std::string(sHubPath.c_str()) + "/cfg");

    TiXmlDocument doc;
    NewXmlDocument(doc);
    TiXmlElement * pRoot = new TiXmlElement("Quivan");
    pRoot->SetAttribute("Version", sSettingsVersion);
    doc.LinkEndChild(pRoot);
    pRoot->LinkEndChild(new TiXmlElement("Booleans"));
    pRoot->LinkEndChild(new TiXmlElement("Integers"));
    TiXmlElement * pStrings = new TiXmlElement("Strings");
    pRoot->LinkEndChild(pStrings);

    // LoadXML finds an entry by comparing its name exactly with sKey in the text table, so these
    // names have to agree with that table.
    static const char * const sStarter[][2] = { { "HubName", "Quivan test hub" }, { "HubAddress", "127.0.0.1" } };
    for (const auto & entry : sStarter) {
        TiXmlElement * pItem = new TiXmlElement("String");
        pItem->SetAttribute("Name", entry[0]);
        pItem->LinkEndChild(new TiXmlText(entry[1]));
        pStrings->LinkEndChild(pItem);
    }

    return SaveXmlFile(doc, sPath);
}

// ---------------------------------------------------------------------------------------------
// Pre-built texts

void SetMan::ClearPreText(const size_t szSlot, const char * sWhere) {
    // The built-in nick is only pointed at and must not be freed. The slot ends up null with
    // length 0, which readers take as "no such text".
    if (sPreTexts[szSlot] != sHubSecBuiltin) {
        HeapFree(sPreTexts[szSlot], "memory", sWhere);
    }
    sPreTexts[szSlot] = nullptr;
    ui16PreTextsLens[szSlot] = 0;
}

// Stores its own copy, so callers can pass a stack buffer and use it again afterwards. The old
// text is freed before the copy, so sTxt must not point into the same slot.
void SetMan::SetPreText(const size_t szSlot, const char * sTxt, const size_t szLen, const char * sWhere) {
    ClearPreText(szSlot, sWhere);
    sPreTexts[szSlot] = platform::hHubHeap.Copy(sTxt, szLen);
    if (sPreTexts[szSlot] == nullptr) {
        char sWhat[128];
        snprintf(sWhat, sizeof(sWhat), "%zu bytes of memory in %s", szLen + 1, sWhere);
        FatalAllocFailure(sWhat, platform::hHubHeap.Validate());
    }
    ui16PreTextsLens[szSlot] = static_cast<uint16_t>(szLen);
}

namespace {

// Turns an unset text into an empty one, because passing null for "%s" or to strlen would be
// undefined.
const char * Txt(const SetMan * pSet, const size_t szIdx) {
    return pSet->sTexts[szIdx] != nullptr ? pSet->sTexts[szIdx] : "";
}


} // namespace

void SetMan::RebuildNickTexts() {
    // Must be first: the methods below take the sender name from HubSecNick, which reads the slot
    // filled here. The texts that do not contain that name are not rebuilt.
    UpdateHubSec();
    UpdateMOTD();
    UpdateHubNameWelcome();
    UpdateRegOnlyMessage();
    UpdateShareLimitMessage();
    UpdateSlotsLimitMessage();
    UpdateHubSlotRatioMessage();
    UpdateMaxHubsLimitMessage();
    UpdateNoTagMessage();
    UpdateNickLimitMessage();
}

// Builds the derived texts and values after loading, in an order that matters: the sender name and
// the general redirect come before the messages that copy them. The texts of the bot and the
// operator chat are not made here but in UpdateBot and UpdateOpChat.
void SetMan::UpdateAll() {
    if (bUpdateLocked) {
        return;
    }
    // SetShort does not refresh this copy; it takes the setting's value when UpdateAll runs.
    ui8FullMyINFOOption = static_cast<uint8_t>(iShorts[SETSHORT_FullMyINFOOption]);

    UpdateHubSec();
    UpdateMOTD();
    UpdateHubNameWelcome();
    UpdateHubName();
    UpdateRedirectAddress();
    UpdateRegOnlyMessage();
    UpdateMinShare();
    UpdateMaxShare();
    UpdateShareLimitMessage();
    UpdateSlotsLimitMessage();
    UpdateHubSlotRatioMessage();
    UpdateMaxHubsLimitMessage();
    UpdateNoTagMessage();
    UpdateTempBanRedirAddress();
    UpdatePermBanRedirAddress();
    UpdateNickLimitMessage();
    UpdateTCPPorts();
    UpdateBotsSameNick();
}

// Falls back to the built-in nick while the slot is empty, as it is before UpdateHubSec has first
// run.
const char * SetMan::HubSecNick() const {
    return sPreTexts[SETPRETXT_HubSec] != nullptr ? sPreTexts[SETPRETXT_HubSec] : sHubSecBuiltin;
}

void SetMan::UpdateHubSec() {
    if (bUpdateLocked) {
        return;
    }
    // If the bot's nick is wanted but not set, the built-in name is used, so messages have a
    // sender in either case.
    if (bBools[SETBOOL_UseBotNickAsHubSec] && sTexts[SETTXT_BotNick] != nullptr) {
        SetPreText(SETPRETXT_HubSec, sTexts[SETTXT_BotNick], ui16TextsLens[SETTXT_BotNick], "SetMan::UpdateHubSec");
    } else {
        ClearPreText(SETPRETXT_HubSec, "SetMan::UpdateHubSec");
        // The slot points at static storage here instead of a heap copy. The cast only fits the
        // slot's type; the text must not be written through it.
        sPreTexts[SETPRETXT_HubSec] = const_cast<char *>(sHubSecBuiltin);
        ui16PreTextsLens[SETPRETXT_HubSec] = sizeof(sHubSecBuiltin) - 1;
    }
}

void SetMan::UpdateMOTD() {
    if (bUpdateLocked) {
        return;
    }
    ClearPreText(SETPRETXT_Motd, "SetMan::UpdateMOTD");
    // The slot was cleared above and stays null, so a switched-off or missing MOTD leaves no old
    // text behind.
    if (bBools[SETBOOL_DisableMOTD] || sMOTD == nullptr) {
        return;
    }

    const char * sNick = this->HubSecNick();
    const size_t szNickLen = strlen(sNick);
    if (bBools[SETBOOL_MOTDAsPm]) {
        // The fixed characters are 5 for "$To: ", 2 for the kept "%s", 7 for " From: ", 3 for "
        // $<", 2 for "> " and 1 for "|". That makes 20, and the NUL makes 21.
        std::vector<char> buf(ui16MOTDLen + 2 * szNickLen + 21);
        TextBuilder b(buf.data(), buf.size());
        // "%%s" comes out as a literal "%s", which marks the place of the recipient's nick and is
        // still unfilled in the stored text.
        b.Format("SetMan::UpdateMOTD", "$To: %%s From: %s $<%s> %s|", sNick, sNick, sMOTD);
        SetPreText(SETPRETXT_Motd, buf.data(), b.iLen, "SetMan::UpdateMOTD");
    } else {
        // "<", "> " and "|" take 4 bytes and the NUL one more, hence 5.
        std::vector<char> buf(szNickLen + ui16MOTDLen + 5);
        TextBuilder b(buf.data(), buf.size());
        b.Format("SetMan::UpdateMOTD1", "<%s> %s|", sNick, sMOTD);
        SetPreText(SETPRETXT_Motd, buf.data(), b.iLen, "SetMan::UpdateMOTD");
    }
}

// Joins the hub name and the first chat line into one text. It stops after the up-time word inside
// an open bracket, so it is not a complete message until the rest has been added. It contains
// language texts as well as the nick and must be rebuilt when either changes.
void SetMan::UpdateHubNameWelcome() {
    if (bUpdateLocked) {
        return;
    }
    char buf[2048];
    TextBuilder b(buf, sizeof(buf));
    if (sTexts[SETTXT_HubTopic] == nullptr) {
        b.Format("SetMan::UpdateHubNameWelcome", "$HubName %s|<%s> %s %s (%s: ", Txt(this, SETTXT_HubName), this->HubSecNick(),
            Lang(LAN_ThisHubIsRunning), sHubTitle.c_str(), Lang(LAN_UpTime));
    } else {
        b.Format("SetMan::UpdateHubNameWelcome", "$HubName %s - %s|<%s> %s %s (%s: ", Txt(this, SETTXT_HubName),
            sTexts[SETTXT_HubTopic], this->HubSecNick(), Lang(LAN_ThisHubIsRunning), sHubTitle.c_str(), Lang(LAN_UpTime));
    }
    SetPreText(SETPRETXT_HubNameWelcome, buf, b.iLen, "SetMan::UpdateHubNameWelcome");
}

void SetMan::UpdateHubName() {
    if (bUpdateLocked) {
        return;
    }
    char buf[1024];
    TextBuilder b(buf, sizeof(buf));
    if (sTexts[SETTXT_HubTopic] == nullptr) {
        b.Format("SetMan::UpdateHubName", "$HubName %s|", Txt(this, SETTXT_HubName));
    } else {
        b.Format("SetMan::UpdateHubName", "$HubName %s - %s|", Txt(this, SETTXT_HubName), sTexts[SETTXT_HubTopic]);
    }
    SetPreText(SETPRETXT_HubName, buf, b.iLen, "SetMan::UpdateHubName");

    // Connected users hear of a new name or topic at once. The text must have been rebuilt first,
    // since it is sent straight from the slot.
    if (pHooks->IsServing()) {
        pHooks->QueueToAll(sPreTexts[SETPRETXT_HubName], ui16PreTextsLens[SETPRETXT_HubName]);
    }
}

// With no address the slot stays null, and RedirectSuffix then has no general redirect to fall
// back on.
void SetMan::UpdateRedirectAddress() {
    if (bUpdateLocked) {
        return;
    }
    ClearPreText(SETPRETXT_RedirectAddress, "SetMan::UpdateRedirectAddress");
    if (sTexts[SETTXT_RedirectAddress] == nullptr) {
        return;
    }
    // "$ForceMove " has 11 characters, and "|" and the NUL add 2, giving 13.
    std::vector<char> buf(ui16TextsLens[SETTXT_RedirectAddress] + 13);
    TextBuilder b(buf.data(), buf.size());
    b.Format("SetMan::UpdateRedirectAddress", "$ForceMove %s|", sTexts[SETTXT_RedirectAddress]);
    SetPreText(SETPRETXT_RedirectAddress, buf.data(), b.iLen, "SetMan::UpdateRedirectAddress");
}

// The redirect that ends a refusal: the message's own address, else the general redirect.
void SetMan::RedirectSuffix(char * sBuf, const size_t szSize, int & iLen, const size_t szAddrIdx, const char * sWhere) {
    // A second builder continues in the caller's buffer right after its iLen bytes, and the new
    // length goes back through iLen. With neither address set the length stays the same, so the
    // refusal ends without a redirect.
    TextBuilder b(sBuf, szSize, iLen);
    if (sTexts[szAddrIdx] != nullptr) {
        b.Format(sWhere, "$ForceMove %s|", sTexts[szAddrIdx]);
    } else if (sPreTexts[SETPRETXT_RedirectAddress] != nullptr) {
        b.Append(sWhere, sPreTexts[SETPRETXT_RedirectAddress], ui16PreTextsLens[SETPRETXT_RedirectAddress]);
    }
    iLen = b.iLen;
}

void SetMan::UpdateRegOnlyMessage() {
    if (bUpdateLocked) {
        return;
    }
    char buf[1024];
    TextBuilder b(buf, sizeof(buf));
    b.Format("SetMan::UpdateRegOnlyMessage", "<%s> %s|", this->HubSecNick(), Txt(this, SETTXT_RegOnlyMessage));
    // The redirect is added only after the message's own "|", so the user gets the reason as a
    // complete message before the move.
    if (bBools[SETBOOL_RegOnlyRedir]) {
        RedirectSuffix(buf, sizeof(buf), b.iLen, SETTXT_RegOnlyRedirAddress, "SetMan::UpdateRegOnlyMessage1");
    }
    SetPreText(SETPRETXT_RegOnlyMessage, buf, b.iLen, "SetMan::UpdateRegOnlyMessage");
}

// A "%[name]" of a limit message and what replaces it.
struct SetManPlaceholder {
    const char * sName;
    char sValue[32];
    const char * sWhere;
};

namespace {

// A limit of 0 stays 0 whatever the unit. Otherwise a limit of 5 with unit 3 gives 5 * 1024^3 =
// 5368709120 bytes. A 16-bit number times a power of two is exact in a double, so nothing is lost
// to rounding.
uint64_t ShareBytes(const int16_t iLimit, const int16_t iUnits) {
    if (iLimit == 0) {
        return 0;
    }
    return static_cast<uint64_t>(static_cast<double>(iLimit) * pow(1024.0, iUnits));
}


// "<nick> " + the message with its placeholders filled + "|".
void FillLimitMessage(TextBuilder & b, const char * sNick, const char * sMsg, SetManPlaceholder * pHolders, const size_t szHolders,
    const char * sPrefixWhere) {
    // Copies the message in stretches and puts a value in place of each placeholder, as often as
    // it occurs. A "%" that starts no known placeholder stays as ordinary text. Inserted values
    // are not searched again.
    b.Format(sPrefixWhere, "<%s> ", sNick);
    const char * sCopyFrom = sMsg;
    for (const char * p = sMsg; *p != '\0'; p++) {
        if (*p != '%') {
            continue;
        }
        for (size_t i = 0; i < szHolders; i++) {
            const size_t szNameLen = strlen(pHolders[i].sName);
            if (strncmp(p, pHolders[i].sName, szNameLen) == 0) {
                b.Append(pHolders[i].sWhere, sCopyFrom, p - sCopyFrom);
                b.Format(pHolders[i].sWhere, "%s", pHolders[i].sValue);
                // In "Min %[min]!" the match is at 4 and the name has 6 characters. p moves to the
                // "]" at 9 and the next stretch starts at 10. The loop's own step then goes on to
                // the "!", so no character is skipped or read twice.
                p += szNameLen - 1;
                sCopyFrom = p + 1;
                break;
            }
        }
    }
    // Adds what follows the last placeholder, or the whole message when there was none.
    b.Append(sPrefixWhere, sCopyFrom, strlen(sCopyFrom));
    b.Append(sPrefixWhere, "|", 1);
}

// For upper limits a 0 means no limit and is shown as a word; for lower limits it is shown as the
// number 0.
void SetNumber(SetManPlaceholder & ph, const int16_t iValue, const bool bZeroUnlimited) {
    if (bZeroUnlimited && iValue == 0) {
        snprintf(ph.sValue, sizeof(ph.sValue), "unlimited");
    } else {
        snprintf(ph.sValue, sizeof(ph.sValue), "%d", iValue);
    }
}

} // namespace

void SetMan::UpdateMinShare() {
    if (bUpdateLocked) {
        return;
    }
    ui64MinShare = ShareBytes(iShorts[SETSHORT_MinShareLimit], iShorts[SETSHORT_MinShareUnits]);
}

void SetMan::UpdateMaxShare() {
    if (bUpdateLocked) {
        return;
    }
    ui64MaxShare = ShareBytes(iShorts[SETSHORT_MaxShareLimit], iShorts[SETSHORT_MaxShareUnits]);
}

void SetMan::UpdateShareLimitMessage() {
    if (bUpdateLocked) {
        return;
    }
    SetManPlaceholder ph[2] = { { "%[min]", "", "SetMan::UpdateShareLimitMessage" }, { "%[max]", "", "SetMan::UpdateShareLimitMessage1" } };
    // A lower limit of 0 is shown as "0 B" whatever unit is set, and an upper limit of 0 below as
    // "unlimited".
    if (iShorts[SETSHORT_MinShareLimit] == 0) {
        snprintf(ph[0].sValue, sizeof(ph[0].sValue), "0 B");
    } else {
        // The unit is used directly as an index into the five names, so its range in the number
        // table has to stay within 0..4.
        snprintf(ph[0].sValue, sizeof(ph[0].sValue), "%d %s", iShorts[SETSHORT_MinShareLimit], sShareUnits[iShorts[SETSHORT_MinShareUnits]]);
    }
    if (iShorts[SETSHORT_MaxShareLimit] == 0) {
        snprintf(ph[1].sValue, sizeof(ph[1].sValue), "unlimited");
    } else {
        snprintf(ph[1].sValue, sizeof(ph[1].sValue), "%d %s", iShorts[SETSHORT_MaxShareLimit], sShareUnits[iShorts[SETSHORT_MaxShareUnits]]);
    }
    BuildLimitMessage(SETPRETXT_ShareLimitMessage, SETTXT_ShareLimitMessage, bBools[SETBOOL_ShareLimitRedir], SETTXT_ShareLimitRedirAddress,
        ph, 2, "SetMan::UpdateShareLimitMessage", "SetMan::UpdateShareLimitMessage6");
}

void SetMan::UpdateSlotsLimitMessage() {
    if (bUpdateLocked) {
        return;
    }
    SetManPlaceholder ph[2] = { { "%[min]", "", "SetMan::UpdateSlotsLimitMessage" }, { "%[max]", "", "SetMan::UpdateSlotsLimitMessage1" } };
    SetNumber(ph[0], iShorts[SETSHORT_MinSlotsLimit], false);
    SetNumber(ph[1], iShorts[SETSHORT_MaxSlotsLimit], true);
    BuildLimitMessage(SETPRETXT_SlotsLimitMessage, SETTXT_SlotsLimitMessage, bBools[SETBOOL_SlotsLimitRedir], SETTXT_SlotsLimitRedirAddress,
        ph, 2, "SetMan::UpdateSlotsLimitMessage", "SetMan::UpdateSlotsLimitMessage2");
}

void SetMan::UpdateHubSlotRatioMessage() {
    if (bUpdateLocked) {
        return;
    }
    SetManPlaceholder ph[2] = { { "%[hubs]", "", "SetMan::UpdateHubSlotRatioMessage" }, { "%[slots]", "", "SetMan::UpdateHubSlotRatioMessage1" } };
    SetNumber(ph[0], iShorts[SETSHORT_HubSlotRatioHubs], false);
    SetNumber(ph[1], iShorts[SETSHORT_HubSlotRatioSlots], false);
    BuildLimitMessage(SETPRETXT_HubSlotRatioMessage, SETTXT_HubSlotRatioMessage, bBools[SETBOOL_HubSlotRatioRedir],
        SETTXT_HubSlotRatioRedirAddress, ph, 2, "SetMan::UpdateHubSlotRatioMessage", "SetMan::UpdateHubSlotRatioMessage2");
}

// Replaces only the first "%[hubs]", while the messages made by FillLimitMessage replace each one.
// The 7 added to sAt is the length of that placeholder.
void SetMan::UpdateMaxHubsLimitMessage() {
    if (bUpdateLocked) {
        return;
    }
    char buf[1024];
    TextBuilder b(buf, sizeof(buf));
    b.Format("SetMan::UpdateMaxHubsLimitMessage0", "<%s> ", this->HubSecNick());
    const char * sMsg = Txt(this, SETTXT_MaxHubsLimitMessage);
    const char * sAt = strstr(sMsg, "%[hubs]");
    if (sAt == nullptr) {
        b.Append("SetMan::UpdateMaxHubsLimitMessage", sMsg, strlen(sMsg));
    } else {
        b.Append("SetMan::UpdateMaxHubsLimitMessage", sMsg, sAt - sMsg);
        b.Format("SetMan::UpdateMaxHubsLimitMessage", "%d", iShorts[SETSHORT_MaxHubsLimit]);
        b.Append("SetMan::UpdateMaxHubsLimitMessage", sAt + 7, strlen(sAt + 7));
    }
    b.Append("SetMan::UpdateMaxHubsLimitMessage", "|", 1);
    if (bBools[SETBOOL_MaxHubsLimitRedir]) {
        RedirectSuffix(buf, sizeof(buf), b.iLen, SETTXT_MaxHubsLimitRedirAddress, "SetMan::UpdateMaxHubsLimitMessage1");
    }
    SetPreText(SETPRETXT_MaxHubsLimitMessage, buf, b.iLen, "SetMan::UpdateMaxHubsLimitMessage");
}

// The option chooses the form: 0 leaves no message at all, 2 gives the message with a redirect,
// and any other value gives the message alone.
void SetMan::UpdateNoTagMessage() {
    if (bUpdateLocked) {
        return;
    }
    ClearPreText(SETPRETXT_NoTagMessage, "SetMan::UpdateNoTagMessage");
    if (iShorts[SETSHORT_NoTagOption] == 0) {
        return;
    }
    char buf[1024];
    TextBuilder b(buf, sizeof(buf));
    b.Format("SetMan::UpdateNoTagMessage", "<%s> %s|", this->HubSecNick(), Txt(this, SETTXT_NoTagMessage));
    if (iShorts[SETSHORT_NoTagOption] == 2) {
        RedirectSuffix(buf, sizeof(buf), b.iLen, SETTXT_NoTagRedirAddress, "SetMan::UpdateNoTagMessage1");
    }
    SetPreText(SETPRETXT_NoTagMessage, buf, b.iLen, "SetMan::UpdateNoTagMessage");
}

// The ban texts hold only the redirect, with no message before it. The ban's own address wins over
// the general one; with neither set the slot is cleared and not filled with an empty text.
void SetMan::UpdateBanRedirAddress(const size_t szSlot, const size_t szAddrIdx, const char * sWhere) {
    if (bUpdateLocked) {
        return;
    }
    int iLen = 0;
    char buf[1024];
    buf[0] = '\0';
    RedirectSuffix(buf, sizeof(buf), iLen, szAddrIdx, sWhere);
    if (iLen == 0) {
        ClearPreText(szSlot, sWhere);
    } else {
        SetPreText(szSlot, buf, iLen, sWhere);
    }
}

void SetMan::UpdateTempBanRedirAddress() {
    UpdateBanRedirAddress(SETPRETXT_TempBanRedirAddress, SETTXT_TempBanRedirAddress, "SetMan::UpdateTempBanRedirAddress");
}

void SetMan::UpdatePermBanRedirAddress() {
    UpdateBanRedirAddress(SETPRETXT_PermBanRedirAddress, SETTXT_PermBanRedirAddress, "SetMan::UpdatePermBanRedirAddress");
}

void SetMan::UpdateNickLimitMessage() {
    if (bUpdateLocked) {
        return;
    }
    SetManPlaceholder ph[2] = { { "%[min]", "", "SetMan::UpdateNickLimitMessage" }, { "%[max]", "", "SetMan::UpdateNickLimitMessage1" } };
    SetNumber(ph[0], iShorts[SETSHORT_MinNickLen], false);
    SetNumber(ph[1], iShorts[SETSHORT_MaxNickLen], true);
    BuildLimitMessage(SETPRETXT_NickLimitMessage, SETTXT_NickLimitMessage, bBools[SETBOOL_NickLimitRedir], SETTXT_NickLimitRedirAddress,
        ph, 2, "SetMan::UpdateNickLimitMessage", "SetMan::UpdateNickLimitMessage2");
}

// Common ending of the limit messages: sender and filled message first, then the redirect if it is
// switched on. The caller has to fill the placeholder values beforehand. A result that does not
// fit in the buffer ends the process through the builder, so the length limits of the texts have
// to leave room.
void SetMan::BuildLimitMessage(const size_t szSlot, const size_t szMsgIdx, const bool bRedir, const size_t szRedirIdx,
    SetManPlaceholder * pHolders, const size_t szHolders, const char * sName, const char * sRedirWhere) {
    char sPrefixWhere[64];
    snprintf(sPrefixWhere, sizeof(sPrefixWhere), "%s0", sName);

    char buf[1024];
    TextBuilder b(buf, sizeof(buf));
    FillLimitMessage(b, this->HubSecNick(), Txt(this, szMsgIdx), pHolders, szHolders, sPrefixWhere);
    if (bRedir) {
        RedirectSuffix(buf, sizeof(buf), b.iLen, szRedirIdx, sRedirWhere);
    }
    SetPreText(szSlot, buf, b.iLen, sName);
}

// The first port is written under the lock with which GetFirstPort reads it. The other ports are
// stored without it.
void SetMan::StoreFirstPort(const uint16_t ui16Port) {
    std::lock_guard<std::mutex> lock(csSetting);
    ui16PortNumbers[0] = ui16Port;
}

void SetMan::UpdateTCPPorts() {
    if (bUpdateLocked) {
        return;
    }
    // The list is first read into a local array, so the stored ports change only once it has been
    // read in full. Entries not named in the list become 0, which also removes the ports of an
    // earlier, longer list.
    uint16_t ui16Ports[PORTS_MAX] = {};
    size_t szCount = 0;
    const char * sPorts = Txt(this, SETTXT_TCPPorts);
    const size_t szLen = ui16TextsLens[SETTXT_TCPPorts];
    size_t szStart = 0;
    // Each ";" closes a piece: "411;412" stores 411 here and leaves the start at 4, and the last
    // piece is taken after the loop. An empty piece takes up a place as port 0. Pieces beyond
    // PORTS_MAX are dropped.
    for (size_t i = 0; i < szLen && szCount < PORTS_MAX; i++) {
        if (sPorts[i] == ';') {
            const int32_t iPort = PortValue(sPorts + szStart, i - szStart);
            ui16Ports[szCount++] = iPort < 0 ? 0 : static_cast<uint16_t>(iPort);
            szStart = i + 1;
        }
    }
    // A list ending in ";" has nothing left here, so the trailing separator adds no further port.
    if (szStart < szLen && szCount < PORTS_MAX) {
        const int32_t iPort = PortValue(sPorts + szStart, szLen - szStart);
        ui16Ports[szCount++] = iPort < 0 ? 0 : static_cast<uint16_t>(iPort);
    }

    StoreFirstPort(ui16Ports[0]);
    for (size_t i = 1; i < PORTS_MAX; i++) {
        ui16PortNumbers[i] = ui16Ports[i];
    }

    if (pHooks->IsServing()) {
        pHooks->UpdateServers();
    }
}

void SetMan::UpdateBotsSameNick() {
    if (bUpdateLocked) {
        return;
    }
    // The nick counts as shared only while both bots are switched on and both nicks are set. ASCII
    // case is ignored, so "Bot" and "bot" are one nick.
    bBotsSameNick = sTexts[SETTXT_BotNick] != nullptr && sTexts[SETTXT_OpChatNick] != nullptr && bBools[SETBOOL_RegBot] &&
        bBools[SETBOOL_RegOpChat] && EqualNoCase(sTexts[SETTXT_BotNick], sTexts[SETTXT_OpChatNick]);
}

namespace {

void FormatMyInfo(TextBuilder & b, const char * sWhere, const char * sNick, const char * sDescription, const char * sEmail) {
    // "\013" is octal and gives the byte 11. An empty description or e-mail leaves its field
    // empty, but the "$" separators stay, so the fields keep their places.
    b.Format(sWhere, "$MyINFO $ALL %s %s$ $\013$%s$$|", sNick, sDescription, sEmail);
}

} // namespace

// Rebuilds the bot's MyINFO and, depending on how far the hub has started, makes the bot known.
// Without listeners only the text is made. With listeners the lists for later logins are filled as
// well, and once the first listener runs the connected users are told. bNewNick is false when only
// the description or the e-mail changed.
void SetMan::UpdateBot(const bool bNewNick) {
    if (bUpdateLocked) {
        return;
    }
    ClearPreText(SETPRETXT_BotMyInfo, "SetMan::UpdateBot");
    if (!bBools[SETBOOL_RegBot]) {
        return;
    }

    char buf[512];
    TextBuilder b(buf, sizeof(buf));
    FormatMyInfo(b, "SetMan::UpdateBot", Txt(this, SETTXT_BotNick), Txt(this, SETTXT_BotDescription), Txt(this, SETTXT_BotEmail));
    SetPreText(SETPRETXT_BotMyInfo, buf, b.iLen, "SetMan::UpdateBot");

    if (!pHooks->HasListeners()) {
        return;
    }

    const char * sNick = Txt(this, SETTXT_BotNick);
    const size_t szNickLen = ui16TextsLens[SETTXT_BotNick];
    const bool bRunning = pHooks->FirstListenerRunning();

    // On a running hub a shared nick is not added here. Before the first listener runs it is added
    // even when shared.
    if (bNewNick && (!bBotsSameNick || !bRunning)) {
        pHooks->Add2NickList(sNick, szNickLen, true);
    }
    pHooks->AddBot2MyInfos(sPreTexts[SETPRETXT_BotMyInfo], ui16PreTextsLens[SETPRETXT_BotMyInfo]);

    if (!bRunning) {
        return;
    }

    if (bNewNick && !bBotsSameNick) {
        char sHello[512];
        TextBuilder h(sHello, sizeof(sHello));
        // A line that does not fit is skipped and the hub goes on, unlike the MyINFO above, whose
        // failure ends the process.
        if (h.TryFormat("SetMan::UpdateBot1", "$Hello %s|", sNick)) {
            pHooks->QueueHello(sHello, h.iLen);
        }
    }
    pHooks->QueueInfo(sPreTexts[SETPRETXT_BotMyInfo], ui16PreTextsLens[SETPRETXT_BotMyInfo]);
    // The nick is queued for the operator list only when it is new to the users; a changed
    // description needs just the MyINFO.
    if (bNewNick && !bBotsSameNick) {
        pHooks->QueueOpList(sNick, szNickLen);
    }
}

// Withdraws the bot under its present nick and MyINFO, so it must run before either is replaced.
// With bNotify false only the entry in the MyINFO list is removed, and nobody is told that the bot
// left.
void SetMan::DisableBot(const bool bNotify) {
    if (bUpdateLocked || !pHooks->IsServing()) {
        return;
    }
    const char * sNick = Txt(this, SETTXT_BotNick);

    if (bNotify) {
        if (!bBotsSameNick) {
            pHooks->DelFromNickList(sNick, true);
        }
        char sQuit[128];
        TextBuilder q(sQuit, sizeof(sQuit));
        if (q.TryFormat("SetMan::DisableBot", "$Quit %s|", sNick)) {
            // With a shared nick the operator chat's users still see it in use, so the $Quit goes
            // only to the others.
            if (!bBotsSameNick) {
                pHooks->QueueInfo(sQuit, q.iLen);
            } else {
                pHooks->SendToNonOpChatUsers(sQuit, q.iLen);
            }
        }
    }

    if (sPreTexts[SETPRETXT_BotMyInfo] != nullptr && !bBotsSameNick) {
        pHooks->RemoveBotFromMyInfos(sPreTexts[SETPRETXT_BotMyInfo], ui16PreTextsLens[SETPRETXT_BotMyInfo]);
    }
}

// Runs after the shared flag has already been cleared. DisableBot would then take the nick for the
// bot's alone and send the $Quit to everybody, including the operator chat's users who must keep
// it.
void SetMan::WithdrawBotKeptByOpChat() {
    if (bUpdateLocked || !pHooks->IsServing()) {
        return;
    }
    const char * sNick = Txt(this, SETTXT_BotNick);
    // Later logins get the operator chat on their own (it is shown apart now).
    pHooks->DelFromNickList(sNick, true);
    char sQuit[128];
    TextBuilder q(sQuit, sizeof(sQuit));
    if (q.TryFormat("SetMan::DisableBot", "$Quit %s|", sNick)) {
        pHooks->SendToNonOpChatUsers(sQuit, q.iLen);
    }
    if (sPreTexts[SETPRETXT_BotMyInfo] != nullptr) {
        pHooks->RemoveBotFromMyInfos(sPreTexts[SETPRETXT_BotMyInfo], ui16PreTextsLens[SETPRETXT_BotMyInfo]);
    }
}

// Makes the operator chat's $Hello and MyINFO texts whenever it is switched on, even when nothing
// is sent. Only the announcement depends on serving and on a nick of its own, so the texts are
// ready for users who log in later.
void SetMan::UpdateOpChat(const bool bNewNick) {
    if (bUpdateLocked) {
        return;
    }
    ClearPreText(SETPRETXT_OpChatHello, "SetMan::UpdateOpChat");
    ClearPreText(SETPRETXT_OpChatMyInfo, "SetMan::UpdateOpChat1");
    if (!bBools[SETBOOL_RegOpChat]) {
        return;
    }

    const char * sNick = Txt(this, SETTXT_OpChatNick);
    char buf[512];
    {
        TextBuilder b(buf, sizeof(buf));
        b.Format("SetMan::UpdateOpChat", "$Hello %s|", sNick);
        // SetPreText makes a copy, so the same buffer can be used again for the next two texts.
        SetPreText(SETPRETXT_OpChatHello, buf, b.iLen, "SetMan::UpdateOpChat");
    }
    {
        TextBuilder b(buf, sizeof(buf));
        FormatMyInfo(b, "SetMan::UpdateOpChat1", sNick, Txt(this, SETTXT_OpChatDescription), Txt(this, SETTXT_OpChatEmail));
        SetPreText(SETPRETXT_OpChatMyInfo, buf, b.iLen, "SetMan::UpdateOpChat1");
    }

    // With a shared nick the bot already stands for it, so announcing the operator chat would show
    // the same nick twice.
    if (!pHooks->IsServing() || bBotsSameNick) {
        return;
    }

    TextBuilder b(buf, sizeof(buf));
    b.Format("SetMan::UpdateOpChat2", "$OpList %s$$|", sNick);
    pHooks->AnnounceOpChat(sPreTexts[SETPRETXT_OpChatHello], ui16PreTextsLens[SETPRETXT_OpChatHello], sPreTexts[SETPRETXT_OpChatMyInfo],
        ui16PreTextsLens[SETPRETXT_OpChatMyInfo], buf, b.iLen, bNewNick);
}

// Acts only when users are to be told and the nick is the operator chat's own. It does not clear
// the pre-built texts; the UpdateOpChat call that follows does that.
void SetMan::DisableOpChat(const bool bNotify) {
    if (bUpdateLocked || !bNotify || !pHooks->IsServing() || bBotsSameNick) {
        return;
    }
    const char * sNick = Txt(this, SETTXT_OpChatNick);
    pHooks->DelFromNickList(sNick, true);

    char sQuit[128];
    TextBuilder q(sQuit, sizeof(sQuit));
    if (q.TryFormat("SetMan::DisableOpChat", "$Quit %s|", sNick)) {
        // The $Quit goes only to the users who could see the operator chat; to the others its nick
        // was never shown.
        pHooks->SendToOpChatUsers(sQuit, q.iLen);
    }
}

void SetMan::UpdateLanguage() {
    if (bUpdateLocked) {
        return;
    }
    // The language is loaded before the welcome text is made again, because that text takes its
    // words from it. Without a language manager only the loading is skipped.
    if (LanguageManager != nullptr) {
        LanguageManager->LoadLanguage(sTexts[SETTXT_Language]);
    }
    UpdateHubNameWelcome();
    pHooks->UpdateWindowsLanguage();
}

void SetMan::UpdateUDPPort() {
    if (bUpdateLocked || !pHooks->IsServing()) {
        return;
    }
    // An empty setting reads as port 0, and the receiver is restarted with that number. CheckText
    // refuses texts that give -1, so turning -1 into 0 is only a second guard before the cast.
    const int32_t iPort = PortValue(Txt(this, SETTXT_UDPPort), ui16TextsLens[SETTXT_UDPPort]);
    pHooks->RestartUdpReceiver(iPort < 0 ? 0 : static_cast<uint16_t>(iPort));
}

// Before the hub serves, the switch is only stored; starting or stopping through the hooks happens
// only for changes made while it runs.
void SetMan::UpdateScripting() {
    if (bUpdateLocked || !pHooks->IsServing()) {
        return;
    }
    if (bBools[SETBOOL_EnableScripting]) {
        pHooks->StartScripting();
    } else {
        pHooks->StopScripting();
    }
}
