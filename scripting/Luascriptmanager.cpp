#include "scripting/Luascriptmanager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include <lua.hpp>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Qvstring.h"
#include "foundation/Settingmanager.h"
#include "foundation/Xmlfile.h"
#include "gui/Guiport.h"
#include "platform/Files.h"
#include "platform/Heap.h"
#include "scripting/Luaargs.h"
#include "scripting/Luaheap.h"
#include "scripting/Timerservice.h"
#include "server/Eventqueue.h"
#include "server/Servermanager.h"
#include "server/User.h"

ScriptMan *ScriptManager = nullptr;

const char *const ScriptArrivalNames[ARRIVAL_COUNT] = {
    "ChatArrival",          "KeyArrival",         "ValidateNickArrival",     "PasswordArrival",
    "VersionArrival",       "GetNickListArrival", "MyINFOArrival",           "GetINFOArrival",
    "SearchArrival",        "ToArrival",          "ConnectToMeArrival",      "MultiConnectToMeArrival",
    "RevConnectToMeArrival", "SRArrival",         "UDPSRArrival",            "KickArrival",
    "OpForceMoveArrival",   "SupportsArrival",    "BotINFOArrival",          "CloseArrival",
    "UnknownArrival",
};

namespace {

string ScriptFile(const char *sName) { return string(sScriptPath, sName); }

bool ScriptFileExists(const char *sName) { return IsExistingFile(ScriptFile(sName).c_str()); }

// The text of a node's first child, as the list file holds "Name" and "Enabled"; null when
// either is missing.
const char *FirstChildText(const TiXmlNode *pParent, const char *sName) {
    const TiXmlNode *pNode = pParent->FirstChild(sName);
    if (pNode == nullptr) return nullptr;
    const TiXmlNode *pText = pNode->FirstChild();
    return pText != nullptr ? pText->Value() : nullptr;
}

}  // namespace

ScriptMan::ScriptMan()
    : RunningScriptE(nullptr), hLuaHeap(nullptr), RunningScriptS(nullptr), ScriptTable(nullptr), ActualUser(nullptr),
      ui8ScriptCount(0), ui8BotsCount(0), szStateMemoryCap(0), ui32Walks(0), bPruneWanted(false) {
    sTextBuffer[0] = '\0';
    hLuaHeap = luaL_createheap();

    TiXmlDocument doc;
    if (!LoadXmlFile(doc, string(sHubPath, "/cfg/Scripts.xml"))) return;
    const TiXmlNode *pScripts = doc.FirstChild("Scripts");
    if (pScripts == nullptr) return;

    for (const TiXmlNode *pEntry = pScripts->FirstChild(); pEntry != nullptr; pEntry = pEntry->NextSibling()) {
        const char *sFile = FirstChildText(pEntry, "Name");
        if (sFile == nullptr) continue;
        const char *sName = ScriptBaseName(sFile);
        if (!ScriptFileExists(sName)) continue;
        const char *sEnabled = FirstChildText(pEntry, "Enabled");
        if (sEnabled == nullptr) continue;
        if (FindByName(sName) != nullptr) continue;
        AddScript(sName, atol(sEnabled) != 0);
    }
}

ScriptMan::~ScriptMan() {
    RunningScriptS = RunningScriptE = nullptr;
    for (uint8_t i = 0; i < ui8ScriptCount; i++) delete ScriptTable[i];
    if (ScriptTable != nullptr && !platform::hHubHeap.Free(ScriptTable)) {
        AppendDebugLog(string("[BUF] Cannot deallocate ScriptTable in ScriptMan::~ScriptMan! ") +
                       string(int32_t(errno)) + " " + string(int32_t(HubHeapValidation())));
    }
    ScriptTable = nullptr;
    ui8ScriptCount = 0;
    ActualUser = nullptr;
    ui8BotsCount = 0;
    luaL_destroyheap(hLuaHeap);
    hLuaHeap = nullptr;
}

bool ScriptMan::AddScript(const char *sName, bool bEnabled) {
    if (ui8ScriptCount >= MAX_SCRIPTS || sName == nullptr) return false;
    const char *sBase = ScriptBaseName(sName);
    if (sBase[0] == '\0' || strcmp(sBase, ".") == 0 || strcmp(sBase, "..") == 0) return false;

    Script **pNewTable = static_cast<Script **>(
        platform::hHubHeap.Realloc(ScriptTable, sizeof(Script *) * (size_t(ui8ScriptCount) + 1)));
    if (pNewTable == nullptr) {
        if (ScriptTable == nullptr) FatalAllocFailure("ScriptTable in ScriptMan::AddScript", HubHeapValidation());
        AppendDebugLog(string("[BUF] Cannot reallocate ScriptTable in ScriptMan::AddScript! ") +
                       string(int32_t(HubHeapValidation())) + MemoryUsageText());
        std::_Exit(1);
    }
    ScriptTable = pNewTable;

    Script *pScript = new (std::nothrow) Script(sBase, bEnabled);
    if (pScript == nullptr) {
        ReportAllocFailure("new Script", platform::ValidateProcessHeap());
        return false;
    }
    if (pScript->sName == nullptr) {
        delete pScript;
        return false;
    }
    ScriptTable[ui8ScriptCount++] = pScript;
    return true;
}

void ScriptMan::StartAll() {
    // The bots count themselves; a reset is only sound while no script (and so no bot) runs.
    if (RunningScriptS == nullptr) ui8BotsCount = 0;
    ActualUser = nullptr;

    PruneMissing();
    ScanScriptFolder();

    // By index, re-reading the count: none is deleted before the walk ends. Each main chunk may
    // add, move, start and stop entries, so after each start the walk begins again at the top:
    // every enabled entry without a state is started (once: a failed start clears the flag).
    const Walk walk(*this);
    for (int i = 0; i < int(ui8ScriptCount); i++) {
        Script *pScript = ScriptTable[i];
        if (!pScript->bEnabled || pScript->LuaState != nullptr) continue;
        if (ScriptStart(pScript)) {
            LinkRunning(pScript);
        } else {
            TickScriptRow(pScript->sName, false);
        }
        i = -1;
    }
}

void ScriptMan::StopAll() {
    // The whole list is unlinked first: a closing state's finalizers may start or move scripts,
    // and must find none of these linked. The walk keeps every record until the end.
    const Walk walk(*this);
    Script *pStops[MAX_SCRIPTS];
    uint8_t ui8Stops = 0;
    Script *next = RunningScriptS;
    RunningScriptS = RunningScriptE = nullptr;
    while (next != nullptr && ui8Stops < MAX_SCRIPTS) {
        Script *cur = next;
        next = cur->next;
        cur->prev = cur->next = nullptr;
        pStops[ui8Stops++] = cur;
    }
    for (uint8_t i = 0; i < ui8Stops; i++) {
        Script *cur = pStops[i];
        // Linked again meanwhile, or already stopped: not this stop's to close.
        if (cur->LuaState == nullptr || IsLinked(cur)) continue;
        // Up the C stack (scripting switched off from inside a script): closed by the event
        // queue once its call has returned; until then it is offered nothing.
        if (cur->ui32Calls != 0) {
            if (eventqueue != nullptr) eventqueue->AddNormal(eventq::EV_STOP_SCRIPT, cur->sName);
            continue;
        }
        ScriptStop(cur);
    }
    ActualUser = nullptr;
    if (ScriptMemoryForm != nullptr) ScriptMemoryForm->Clear();
}

void ScriptMan::SaveScriptList() {
    TiXmlDocument doc;
    NewXmlDocument(doc);
    TiXmlElement *pRoot = new TiXmlElement("Scripts");
    for (uint8_t i = 0; i < ui8ScriptCount; i++) {
        if (!ScriptFileExists(ScriptTable[i]->sName)) continue;
        TiXmlElement *pScript = new TiXmlElement("Script");
        XmlAddChildText(pScript, "Name", ScriptTable[i]->sName);
        XmlAddChildText(pScript, "Enabled", ScriptTable[i]->bEnabled ? "1" : "0");
        pRoot->LinkEndChild(pScript);
    }
    doc.LinkEndChild(pRoot);
    // A failure keeps the old file and is logged to debug.log.
    SaveXmlFile(doc, string(sHubPath, "/cfg/Scripts.xml"));
}

void ScriptMan::DeleteEntry(uint8_t ui8Pos) {
    delete ScriptTable[ui8Pos];
    for (uint8_t i = ui8Pos; i + 1 < ui8ScriptCount; i++) ScriptTable[i] = ScriptTable[i + 1];
    ui8ScriptCount--;
    ScriptTable[ui8ScriptCount] = nullptr;
}

void ScriptMan::PruneMissing() {
    if (ui32Walks != 0) {
        bPruneWanted = true;
        return;
    }
    bPruneWanted = false;
    uint8_t i = 0;
    while (i < ui8ScriptCount) {
        if (ScriptTable[i]->LuaState == nullptr && !ScriptFileExists(ScriptTable[i]->sName)) {
            DeleteEntry(i);
        } else {
            i++;
        }
    }
}

void ScriptMan::EndWalk() {
    ui32Walks--;
    if (ui32Walks == 0 && bPruneWanted) PruneMissing();
}

void ScriptMan::ScanScriptFolder() {
    std::string sDir(sScriptPath.c_str());
    while (sDir.size() > 1 && sDir.back() == '/') sDir.pop_back();
    // Sorted by name: of names that differ only in case, the first sorted enters.
    for (const std::string &sFile : platform::ListFiles(sDir, ".lua")) {
        if (FindByName(sFile.c_str()) == nullptr) AddScript(sFile.c_str(), false);
    }
}

void ScriptMan::RestartScripting() {
    if (ScriptsForm != nullptr) {
        ScriptsForm->ScriptFilesClear();
        ScriptsForm->LuaErrClear();
    }
    RunOnExit();
    StopAll();
    PruneMissing();
    if (SettingManager->bBools[SETBOOL_EnableScripting]) StartAll();
    RunOnStartup();
    if (ScriptsForm != nullptr) {
        for (uint8_t i = 0; i < ui8ScriptCount; i++) {
            ScriptsForm->ScriptFilesAdd(ScriptTable[i]->sName, ScriptTable[i]->bEnabled);
        }
    }
}

Script *ScriptMan::FindByName(const char *sName) const {
    for (uint8_t i = 0; i < ui8ScriptCount; i++) {
        if (strcasecmp(ScriptTable[i]->sName, sName) == 0) return ScriptTable[i];
    }
    return nullptr;
}

Script *ScriptMan::FindByState(lua_State *L) const {
    for (Script *cur = RunningScriptS; cur != nullptr; cur = cur->next) {
        if (cur->LuaState == L) return cur;
    }
    return nullptr;
}

uint8_t ScriptMan::IndexOf(const char *sName) const {
    for (uint8_t i = 0; i < ui8ScriptCount; i++) {
        if (strcasecmp(ScriptTable[i]->sName, sName) == 0) return i;
    }
    return ui8ScriptCount;
}

uint8_t ScriptMan::PositionOf(const Script *pScript) const {
    for (uint8_t i = 0; i < ui8ScriptCount; i++) {
        if (ScriptTable[i] == pScript) return i;
    }
    return ui8ScriptCount;
}

void ScriptMan::UnlinkRunning(Script *pScript) {
    if (!IsLinked(pScript)) return;
    if (pScript->prev != nullptr) pScript->prev->next = pScript->next; else RunningScriptS = pScript->next;
    if (pScript->next != nullptr) pScript->next->prev = pScript->prev; else RunningScriptE = pScript->prev;
    pScript->prev = pScript->next = nullptr;
}

void ScriptMan::LinkRunning(Script *pScript) {
    const uint8_t ui8Pos = PositionOf(pScript);
    Script *pPrev = nullptr, *pNext = nullptr;
    for (int i = int(ui8Pos) - 1; i >= 0; i--) {
        if (IsLinked(ScriptTable[i])) {
            pPrev = ScriptTable[i];
            break;
        }
    }
    for (int i = int(ui8Pos) + 1; i < int(ui8ScriptCount); i++) {
        if (IsLinked(ScriptTable[i])) {
            pNext = ScriptTable[i];
            break;
        }
    }
    pScript->prev = pPrev;
    pScript->next = pNext;
    if (pPrev != nullptr) pPrev->next = pScript; else RunningScriptS = pScript;
    if (pNext != nullptr) pNext->prev = pScript; else RunningScriptE = pScript;
}

bool ScriptMan::StartOne(Script *pScript) {
    if (pScript == nullptr || PositionOf(pScript) == ui8ScriptCount) return false;
    if (pScript->LuaState != nullptr) return false;  // never two states
    if (!ScriptStart(pScript)) return false;
    LinkRunning(pScript);
    if (bServing) pScript->CallOnStartup();
    return true;
}

void ScriptMan::StopOne(Script *pScript) {
    if (pScript == nullptr || pScript->LuaState == nullptr) return;
    // A script up the C stack is not closed under itself: the stop waits for the event queue.
    if (pScript->ui32Calls != 0) {
        if (eventqueue != nullptr) eventqueue->AddNormal(eventq::EV_STOP_SCRIPT, pScript->sName);
        return;
    }
    UnlinkRunning(pScript);
    KillTimers(pScript);
    if (ScriptMemoryForm != nullptr) ScriptMemoryForm->RemoveRow(pScript->sName);
    if (bServing) pScript->CallOnExit();
    ScriptStop(pScript);
}

bool ScriptMan::RestartOne(Script *pScript) {
    if (pScript == nullptr || pScript->LuaState == nullptr) return false;
    if (pScript->ui32Calls != 0) {
        if (eventqueue != nullptr) eventqueue->AddNormal(eventq::EV_RESTART_SCRIPT, pScript->sName);
        return true;
    }
    StopOne(pScript);
    if (pScript->LuaState == nullptr && StartOne(pScript)) return true;
    TickScriptRow(pScript->sName, false);
    return false;
}

bool ScriptMan::RunningListMatchesTable() const {
    const Script *pCur = RunningScriptS, *pLast = nullptr;
    for (uint8_t i = 0; i < ui8ScriptCount; i++) {
        const Script *pEntry = ScriptTable[i];
        if (pEntry->LuaState == nullptr) {
            if (pEntry == pCur || pEntry->prev != nullptr || pEntry->next != nullptr) return false;
            continue;
        }
        if (pEntry != pCur || pEntry->prev != pLast) return false;
        pLast = pCur;
        pCur = pCur->next;
    }
    return pCur == nullptr && RunningScriptE == pLast && (pLast != nullptr || RunningScriptS == nullptr);
}

void ScriptMan::RefreshMemoryView() {
    if (!SettingManager->bBools[SETBOOL_EnableScripting]) return;
    int iRow = 0;
    for (Script *s = RunningScriptS; s != nullptr; s = s->next) s->UpdateMemoryRow(iRow++);
}

void ScriptMan::MoveScript(uint8_t ui8Pos, bool bUp) {
    if (ui8Pos >= ui8ScriptCount) return;
    if (bUp ? ui8Pos == 0 : ui8Pos + 1 >= ui8ScriptCount) return;
    const uint8_t ui8Upper = bUp ? ui8Pos - 1 : ui8Pos;
    Script *pFirst = ScriptTable[ui8Upper], *pSecond = ScriptTable[ui8Upper + 1];
    ScriptTable[ui8Upper] = pSecond;
    ScriptTable[ui8Upper + 1] = pFirst;

    // Both linked: they are neighbours in the running list (pFirst before pSecond); swap them.
    // A script that has a state but is not linked (its main chunk or its OnExit runs) keeps out.
    if (IsLinked(pFirst) && IsLinked(pSecond)) {
        Script *pBefore = pFirst->prev, *pAfter = pSecond->next;
        if (pBefore != nullptr) pBefore->next = pSecond; else RunningScriptS = pSecond;
        if (pAfter != nullptr) pAfter->prev = pFirst; else RunningScriptE = pFirst;
        pSecond->prev = pBefore;
        pSecond->next = pFirst;
        pFirst->prev = pSecond;
        pFirst->next = pAfter;
    }
}

void ScriptMan::RemoveScriptFile(uint8_t ui8Pos) {
    if (ui8Pos >= ui8ScriptCount) return;
    Script *pScript = ScriptTable[ui8Pos];
    if (pScript->LuaState != nullptr) {
        StopOne(pScript);
        // Still running (up the C stack): the entry stays until it has stopped.
        if (pScript->LuaState != nullptr) return;
    }
    const string sPath = ScriptFile(pScript->sName);
    if (IsExistingFile(sPath.c_str()) && unlink(sPath.c_str()) != 0) {
        AppendDebugLog(string("[ERR] Cannot delete ") + sPath + ": " + strerror(errno));
    }
    const uint8_t ui8Now = IndexOf(pScript->sName);
    if (ui8Now < ui8ScriptCount && ScriptTable[ui8Now] == pScript) DeleteEntry(ui8Now);
}

// --- callbacks ---

namespace {

// One call into a script, run by the state's trampoline inside one protected call: the global's
// look-up, the pushes and the call itself, so that whatever raises (an __index on _G, memory)
// is a script error and never a panic.
struct CallRequest {
    enum Args : uint8_t { NONE, USER, USER_DATA, NUMBER, TEXT };
    const char *sFunction;
    User *pUser;
    const char *sData;
    size_t szLen;
    lua_Number dNumber;
    Args eArgs;
    bool bNilIsMissing;  // a nil global is no error: bMissing is set instead
    bool bResults;       // all results, bAnswer from the top one
    bool bMissing;
    bool bAnswer;
};

// Who the libraries see as the user of the running callback during the call.
enum class Actual : uint8_t { KEEP, NONE, USER };

const char *ConnectName(uint16_t ui16Bit) {
    switch (ui16Bit) {
        case USERCONNECTED: return "UserConnected";
        case REGCONNECTED: return "RegConnected";
        case OPCONNECTED: return "OpConnected";
        case USERDISCONNECTED: return "UserDisconnected";
        case REGDISCONNECTED: return "RegDisconnected";
        default: return "OpDisconnected";
    }
}

// The callback bit of a user's class: unregistered, else operator, else registered.
uint16_t ClassBit(const User *u, bool bConnect) {
    if (u->iProfile == -1) return bConnect ? USERCONNECTED : USERDISCONNECTED;
    if ((u->ui32UserFlags & UF_OPERATOR) != 0) return bConnect ? OPCONNECTED : OPDISCONNECTED;
    return bConnect ? REGCONNECTED : REGDISCONNECTED;
}


// Runs the request in the script's state. The stack top and ActualUser are as before afterwards.
// On failure the error text is handed to onError (with the error value still on the stack) and
// false is returned.
template <class OnError>
bool CallScript(Script *pScript, CallRequest &r, Actual eActual, OnError onError) {
    lua_State *L = pScript->LuaState;
    // However the call ends (an exception out of onError too), the stack top and ActualUser are
    // as before.
    struct Restore {
        const Script *pScript;
        lua_State *L;
        int iTop;
        User *pSaved;
        ~Restore() {
            // The state may have been closed meanwhile only by a stop queued for later; it is still here.
            if (pScript->LuaState == L) lua_settop(L, iTop);
            ScriptManager->ActualUser = pSaved;
        }
    } const restore{pScript, L, lua_gettop(L), ScriptManager->ActualUser};
    if (eActual == Actual::USER) {
        ScriptManager->ActualUser = r.pUser;
    } else if (eActual == Actual::NONE) {
        ScriptManager->ActualUser = nullptr;
    }

    int iStatus;
    {
        const ScriptCallScope call(*pScript);
        // Neither push allocates: the registry holds the trampoline, the request is a light
        // userdata, and a state outside any call has its minimum stack free.
        lua_rawgeti(L, LUA_REGISTRYINDEX, pScript->iTrampolineRef);
        lua_pushlightuserdata(L, &r);
        iStatus = lua_pcall(L, 1, 0, 0);
    }

    if (iStatus != 0) {
        ScriptManager->ActualUser = nullptr;
        char sBuf[128];
        size_t szLen = 0;
        const char *sError = LuaErrorText(L, sBuf, sizeof(sBuf), szLen);
        onError(sError, szLen);
    }
    return iStatus == 0;
}

bool CallReported(Script *pScript, CallRequest &r, Actual eActual) {
    return CallScript(pScript, r, eActual, [pScript](const char *sError, size_t szLen) { pScript->ReportError(sError, szLen); });
}

CallRequest Request(const char *sFunction, CallRequest::Args eArgs, bool bResults) {
    CallRequest r{};
    r.sFunction = sFunction;
    r.eArgs = eArgs;
    r.bNilIsMissing = true;
    r.bResults = bResults;
    return r;
}

// The running scripts at the start of a walk whose callback may exist; the walk calls each at
// most once, only while it still has a state, and none that started after the snapshot.
struct Snapshot {
    Script *pScripts[ScriptMan::MAX_SCRIPTS];
    uint8_t ui8Count = 0;
};

template <class Pred>
void TakeSnapshot(Snapshot &snap, Pred pred) {
    for (Script *cur = ScriptManager->RunningScriptS; cur != nullptr && snap.ui8Count < ScriptMan::MAX_SCRIPTS;
         cur = cur->next) {
        if (pred(cur)) snap.pScripts[snap.ui8Count++] = cur;
    }
}

}  // namespace

int LuaCallTrampoline(lua_State *L) {
    CallRequest *r = static_cast<CallRequest *>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_GLOBALSINDEX, r->sFunction);
    if (r->bNilIsMissing && lua_type(L, -1) == LUA_TNIL) {
        r->bMissing = true;
        return 0;
    }
    int iArgs = 0;
    switch (r->eArgs) {
        case CallRequest::USER_DATA:
            PushUserTable(L, r->pUser, false);
            lua_pushlstring(L, r->sData, r->szLen);
            iArgs = 2;
            break;
        case CallRequest::USER:
            PushUserTable(L, r->pUser, false);
            iArgs = 1;
            break;
        case CallRequest::NUMBER:
            lua_pushnumber(L, r->dNumber);
            iArgs = 1;
            break;
        case CallRequest::TEXT:
            lua_pushlstring(L, r->sData, r->szLen);
            iArgs = 1;
            break;
        case CallRequest::NONE:
            break;
    }
    lua_call(L, iArgs, r->bResults ? LUA_MULTRET : 0);
    if (r->bResults && lua_gettop(L) > 1) {
        r->bAnswer = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1) != 0;
    }
    return 0;
}

void Script::CallOnStartup() {
    if (LuaState == nullptr || (ui16Functions & ONSTARTUP) == 0) return;
    CallRequest r = Request("OnStartup", CallRequest::NONE, false);
    if (CallReported(this, r, Actual::KEEP) && r.bMissing) ui16Functions &= ~ONSTARTUP;
}

void Script::CallOnExit() {
    if (LuaState == nullptr || (ui16Functions & ONEXIT) == 0) return;
    CallRequest r = Request("OnExit", CallRequest::NONE, false);
    if (CallReported(this, r, Actual::KEEP) && r.bMissing) ui16Functions &= ~ONEXIT;
}

bool Script::CallOnError(const char *sError, size_t szLen) {
    CallRequest r = Request("OnError", CallRequest::TEXT, false);
    r.sData = sError;
    r.szLen = szLen;
    bool bFailedReported = false;
    const bool bOk = CallScript(this, r, Actual::NONE, [this, &bFailedReported](const char *sFail, size_t szFailLen) {
        bFailedReported = true;
        if (SettingManager->bBools[SETBOOL_PopupScriptsWindow]) OpenScriptsWindow();
        if (ScriptsForm != nullptr) {
            ScriptsForm->LuaErrMemo((string(Lang(LAN_Syntax)) + " " + string(sFail, szFailLen)).c_str());
            ScriptsForm->LuaErrMemo((string(Lang(LAN_FatalErrInScript)) + " " + sName + " ! " + Lang(LAN_ScriptStopped) + "!").c_str());
        }
        if (SettingManager->bBools[SETBOOL_LogScriptErrors]) AppendLog(string(sFail, szFailLen), true);
    });
    if (bOk && r.bMissing) ui16Functions &= ~ONERROR;
    return bOk && !bFailedReported;
}

void Script::ReportError(const char *sError, size_t szLen) {
    ReportScriptError(sError, szLen);
    bool bOnErrorOk = true;
    if ((ui16Functions & ONERROR) != 0 && LuaState != nullptr) bOnErrorOk = CallOnError(sError, szLen);
    if ((SettingManager->bBools[SETBOOL_StopScriptOnError] || !bOnErrorOk) && eventqueue != nullptr) {
        eventqueue->AddNormal(eventq::EV_STOP_SCRIPT, sName);
    }
}

void ScriptMan::RunOnStartup() {
    if (!SettingManager->bBools[SETBOOL_EnableScripting]) return;
    ActualUser = nullptr;
    Snapshot snap;
    TakeSnapshot(snap, [](const Script *s) { return (s->ui16Functions & ONSTARTUP) != 0; });
    const Walk walk(*this);
    for (uint8_t i = 0; i < snap.ui8Count; i++) snap.pScripts[i]->CallOnStartup();
}

void ScriptMan::RunOnExit(bool bForce) {
    if (!bForce && !SettingManager->bBools[SETBOOL_EnableScripting]) return;
    ActualUser = nullptr;
    Snapshot snap;
    TakeSnapshot(snap, [](const Script *s) { return (s->ui16Functions & ONEXIT) != 0; });
    const Walk walk(*this);
    for (uint8_t i = 0; i < snap.ui8Count; i++) snap.pScripts[i]->CallOnExit();
}

bool ScriptMan::DispatchArrival(User *u, char *sCommand, uint8_t ui8Arrival, size_t szLen) {
    if (RunningScriptS == nullptr || ui8Arrival >= ARRIVAL_COUNT || !SettingManager->bBools[SETBOOL_EnableScripting]) {
        return false;
    }
    const uint32_t ui32Bit = uint32_t(1) << ui8Arrival;
    Snapshot snap;
    TakeSnapshot(snap, [ui32Bit](const Script *s) { return (s->ui32DataArrivals & ui32Bit) != 0; });
    if (snap.ui8Count == 0) return false;

    bool bAnswer = false;
    const Walk walk(*this);
    for (uint8_t i = 0; i < snap.ui8Count && !bAnswer; i++) {
        Script *pScript = snap.pScripts[i];
        if (pScript->LuaState == nullptr || (pScript->ui32DataArrivals & ui32Bit) == 0) continue;
        CallRequest r = Request(ScriptArrivalNames[ui8Arrival], CallRequest::USER_DATA, true);
        r.pUser = u;
        r.sData = sCommand;
        r.szLen = szLen;
        if (!CallReported(pScript, r, Actual::USER)) continue;
        if (r.bMissing) {
            pScript->ui32DataArrivals &= ~ui32Bit;
        } else {
            bAnswer = r.bAnswer;
        }
    }
    return bAnswer;
}

void ScriptMan::NotifyConnected(User *u) {
    if (RunningScriptS == nullptr || !SettingManager->bBools[SETBOOL_EnableScripting]) return;
    const uint16_t ui16Bit = ClassBit(u, true);
    Snapshot snap;
    TakeSnapshot(snap, [ui16Bit](const Script *s) { return (s->ui16Functions & ui16Bit) != 0; });
    const Walk walk(*this);
    for (uint8_t i = 0; i < snap.ui8Count; i++) {
        Script *pScript = snap.pScripts[i];
        if (pScript->LuaState == nullptr || (pScript->ui16Functions & ui16Bit) == 0) continue;
        CallRequest r = Request(ConnectName(ui16Bit), CallRequest::USER, true);
        r.pUser = u;
        if (!CallReported(pScript, r, Actual::USER)) continue;
        if (r.bMissing) {
            pScript->ui16Functions &= ~ui16Bit;
        } else if (r.bAnswer) {
            break;
        }
    }
}

void ScriptMan::NotifyDisconnected(User *u) {
    if (RunningScriptS == nullptr || !SettingManager->bBools[SETBOOL_EnableScripting]) return;
    const uint16_t ui16Bit = ClassBit(u, false);
    Snapshot snap;
    TakeSnapshot(snap, [ui16Bit](const Script *s) { return (s->ui16Functions & ui16Bit) != 0; });
    const Walk walk(*this);
    for (uint8_t i = 0; i < snap.ui8Count; i++) {
        Script *pScript = snap.pScripts[i];
        if (pScript->LuaState == nullptr || (pScript->ui16Functions & ui16Bit) == 0) continue;
        CallRequest r = Request(ConnectName(ui16Bit), CallRequest::USER, false);
        r.pUser = u;
        if (CallReported(pScript, r, Actual::USER) && r.bMissing) pScript->ui16Functions &= ~ui16Bit;
    }
}

void DispatchScriptTimer(uint32_t ui32Id, bool bNamed) {
    if (ScriptManager != nullptr) {
        for (Script *cur = ScriptManager->RunningScriptS; cur != nullptr; cur = cur->next) {
            for (ScriptTimer *t = cur->TimerListS; t != nullptr; t = t->next) {
                if (t->uiTimerId != ui32Id) continue;
                // The function is not looked at first: calling a missing one fails like any error.
                CallRequest r{};
                r.sFunction = bNamed && t->sFunctionName != nullptr ? t->sFunctionName : "OnTimer";
                r.eArgs = CallRequest::NUMBER;
                r.dNumber = lua_Number(ui32Id);
                CallReported(cur, r, Actual::NONE);
                return;
            }
        }
    }
    ScriptTimers().Kill(ui32Id);
}

void OnTimerProc(uint32_t ui32Id) { DispatchScriptTimer(ui32Id, false); }

void OnNamedTimerProc(uint32_t ui32Id) { DispatchScriptTimer(ui32Id, true); }
