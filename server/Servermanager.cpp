/*
 * Runs the hub's life cycle and holds the state it shares with the rest of the program: traffic
 * totals, uptime, the listening threads and the timers. Initialize creates the long-lived
 * managers, StartServer adds the objects of one serving run, StopServer asks for its end,
 * FinalStop takes the run down, and FinalClose saves and frees the managers. bServing stays true
 * until FinalStop has taken the run down; bStopRequested marks the stretch from the request to
 * that point, in which changes to ports, UDP and registration are ignored. One timer drives the
 * statistics, the other the hub-list registration.
 */
#include "server/Servermanager.h"

#include <arpa/inet.h>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <new>
#include <strings.h>

#include "foundation/Clienttagmanager.h"
#include "foundation/Hashbanmanager.h"
#include "foundation/Hashregmanager.h"
#include "foundation/Ip2country.h"
#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Profilemanager.h"
#include "foundation/Resnickmanager.h"
#include "foundation/Settingmanager.h"
#include "foundation/Utility.h"
#include "gui/Guiport.h"
#include "platform/Clock.h"
#include "platform/Eventloop.h"
#include "platform/Files.h"
#include "platform/Heap.h"
#include "platform/Process.h"
#include "platform/Sockerr.h"
#include "protocol/Dccommands.h"
#include "protocol/Hubcommands.h"
#include "protocol/Textfilemanager.h"
#include "scripting/Luascriptmanager.h"
#include "server/Colusers.h"
#include "server/Eventqueue.h"
#include "server/Globalqueue.h"
#include "server/Hashusrmanager.h"
#include "server/Regthread.h"
#include "server/Serverthread.h"
#include "server/Setmanhooks.h"
#include "server/Serviceloop.h"
#include "server/Storehooks.h"
#include "server/Udpdebug.h"
#include "server/Udpthread.h"
#include "server/Zlibutility.h"

// bRestartAfterStop and bCloseAfterStop are wishes that FinalStop reads at its end; when both are
// set, closing wins.
bool bServing = false, bStopRequested = false, bRestartAfterStop = false, bCloseAfterStop = false;
bool bAutoStartSwitch = false, bNoAutoStartSwitch = false, bNoTraySwitch = false, bNoKeyCheckSwitch = false;

uint64_t ui64RxBytes = 0, ui64TxBytes = 0, ui64ZlibSavedBytes = 0;
// Atomic, as is ui32Online, because the registration worker reads both while the main thread may
// be changing them.
std::atomic<uint64_t> ui64HubShare{0};
uint32_t ui32Accepted = 0, ui32Closed = 0, ui32OnlinePeak = 0;
std::atomic<uint32_t> ui32Online{0};
std::atomic<uint64_t> ui64UptimeTick{0};
int64_t tStartTime = 0;
uint64_t ui64Days = 0, ui64Hours = 0, ui64Mins = 0;
uint8_t ui8SearchCycle = 0;

uint32_t ui32RxPerSecond = 0, ui32TxPerSecond = 0;
uint32_t ui32Rx60 = 0, ui32Tx60 = 0;
double dCpuLast60 = 0;
uint8_t ui8StatsSlot = 0;
double dCpuRing[60];
uint32_t ui32RxRing[60], ui32TxRing[60];
uint64_t ui64LastRxBytes = 0, ui64LastTxBytes = 0;
bool bProcessTimes = false;

char sHubIP[16];

ServerThread *ServersS = nullptr, *ServersE = nullptr;

namespace {

platform::TimerId uiSecondTimer = 0, uiRegTimer = 0;

// 15 minutes and 1 second, well beyond the roughly 300 s a registration gets, so its worker has
// normally ended before the next tick.
constexpr uint32_t REG_TIMER_MS = 901000;

// Objects the hub cannot run without: a failed allocation ends the process.
template <class T>
T *CreateOrDie(const char *sName) {
    T *p = new (std::nothrow) T();
    if (p == nullptr) FatalAllocFailure(sName, platform::ValidateProcessHeap());
    return p;
}

// The pointer is cleared after the destructor has run, so code called from the destructor still
// finds the object through its global. A null pointer is accepted.
template <class T>
void DeleteAndClear(T *&p) {
    delete p;
    p = nullptr;
}

// The fatal report of a failed timer or registration thread: the text, then the heap validation.
[[noreturn]] void FatalTimerFailure(const char *sText) {
    AppendDebugLog(string(sText) + string(int32_t(platform::ValidateProcessHeap())) + MemoryUsageText());
    std::exit(1);
}

// Without a main window there is nothing to set. A null caption keeps the present one and changes
// just the enabled state.
void SetStartButton(const char *sCaption, bool bEnabled) {
    if (hubForm == nullptr) return;
    if (sCaption != nullptr) hubForm->SetStartButtonCaption(sCaption);
    hubForm->SetStartButtonEnabled(bEnabled);
}

// The rings must be cleared together with the 60-second sums, because OnSecondTimer subtracts old
// slots from those sums. Callers zero ui64RxBytes and ui64TxBytes as well, or the first second
// would count the whole old total. The CPU ring is left alone, since it runs on while the hub is
// stopped.
void ZeroTrafficFigures() {
    ui32RxPerSecond = ui32TxPerSecond = 0;
    ui32Rx60 = ui32Tx60 = 0;
    ui64LastRxBytes = ui64LastTxBytes = 0;
    memset(ui32RxRing, 0, sizeof ui32RxRing);
    memset(ui32TxRing, 0, sizeof ui32TxRing);
}

// A receiver whose socket cannot be bound is dropped at once: the hub serves without it.
void StartUdpReceiver() {
    UDPThread = new (std::nothrow) UDPRecvThread();
    if (UDPThread == nullptr) FatalAllocFailure("UDPThread", platform::ValidateProcessHeap());
    if (UDPThread->Listen()) {
        UDPThread->Start();
    } else {
        DeleteAndClear(UDPThread);
    }
}

// UDPThread is null when no port is set or the bind failed. Close has to precede WaitFor, which
// waits for the thread to end.
void StopUdpReceiver() {
    if (UDPThread == nullptr) return;
    UDPThread->Close();
    UDPThread->WaitFor();
    DeleteAndClear(UDPThread);
}

// Overwrites RegisterThread, so an earlier one must have gone through StopRegistration first.
void StartRegistration(const char *sServers, size_t szLen) {
    RegisterThread = new (std::nothrow) RegThread();
    if (RegisterThread == nullptr) FatalTimerFailure("[BUF] Cannot allocate RegisterThread! ");
    RegisterThread->Setup(sServers, szLen);
    RegisterThread->Start();
}

// Deleting the object also adds its byte counts to the hub's totals, so a registration's traffic
// shows up there at this point and not while it runs.
void StopRegistration() {
    if (RegisterThread == nullptr) return;
    RegisterThread->Close();
    RegisterThread->WaitFor();
    DeleteAndClear(RegisterThread);
}

void KillRegTimer() {
    if (uiRegTimer != 0) {
        platform::MainLoop().KillTimer(uiRegTimer);
        uiRegTimer = 0;
    }
}

// Killing the old timer first keeps it to one registration timer and starts the full wait anew.
void StartRegTimer(const char *sFailure) {
    KillRegTimer();
    uiRegTimer = platform::MainLoop().AddTimer(REG_TIMER_MS, true, ServerMan::OnRegTimer);
    if (uiRegTimer == 0) FatalTimerFailure(sFailure);
}

void CloseServerThread(ServerThread *pThread) {
    pThread->Close();
    pThread->WaitFor();
    delete pThread;
}

// The head moves on before its thread is closed and freed. An empty list is accepted, which lets
// StopServer and FinalStop both call this.
void CloseAllServerThreads() {
    while (ServersS != nullptr) {
        ServerThread *cur = ServersS;
        ServersS = cur->next;
        CloseServerThread(cur);
    }
    ServersE = nullptr;
}

void AppendServerThread(ServerThread *pThread) {
    pThread->prev = ServersE;
    pThread->next = nullptr;
    if (ServersE == nullptr) ServersS = pThread; else ServersE->next = pThread;
    ServersE = pThread;
}

// Resolves HubAddress into sHubIP as ResolveToIp asks; false after telling the operator.
bool ResolveHubAddress() {
    sHubIP[0] = '\0';
    if (!SettingManager->bBools[SETBOOL_ResolveToIp]) return true;

    const char *sAddress = SettingManager->sTexts[SETTXT_HubAddress] != nullptr ? SettingManager->sTexts[SETTXT_HubAddress] : "";
    const size_t szLen = SettingManager->ui16TextsLens[SETTXT_HubAddress];
    if (szLen >= 7 && szLen <= 15 && IsValidIPv4(sAddress, szLen)) {
        memcpy(sHubIP, sAddress, szLen);
        sHubIP[szLen] = '\0';
        return true;
    }

    SetStatusText((string(Lang(LAN_ResolvingHubAddress)) + "...").c_str());

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    // Blocks the caller until the resolver answers, which is why the status text is set before it.
    // The first address of the result is the one used.
    int iRet = getaddrinfo(sAddress, nullptr, &hints, &res);
    if (iRet != 0 || res == nullptr) {
        int iErr = platform::WsaErrorFromResolver(iRet);
        string sMsg = string(Lang(LAN_ResolvingOfHostname)) + " '" + sAddress + "' " + Lang(LAN_HasFailed) + ".\n" +
                      Lang(LAN_ErrorCode) + ": " + WsaErrorName(iErr) + " (" + string(int32_t(iErr)) + ")\n\n" +
                      Lang(LAN_CheckTheAddressPlease) + ".";
        Operator().ErrorBox(Lang(LAN_Error), sMsg.c_str());
        // StartServer disabled the button; it is enabled again so that the operator can correct
        // the address and retry.
        SetStartButton(nullptr, true);
        return false;
    }

    AddToCommandTrace(string("*** ") + sAddress + " " + Lang(LAN_ResolvedSuccessfully) + ".");
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, sHubIP, sizeof sHubIP);
    freeaddrinfo(res);
    AddToCommandTrace(string("*** ") + sHubIP);
    return true;
}

// 0 means that no UDP receiver is wanted. It also results from a missing text or one that does not
// begin with a number.
uint16_t UdpPortSetting() {
    const char *sPort = SettingManager->sTexts[SETTXT_UDPPort];
    return sPort != nullptr ? uint16_t(strtoul(sPort, nullptr, 10) & 0xFFFF) : 0;
}

bool bClosed = false;

}  // namespace

// sBuf must hold 1024 bytes. With English texts the part after the welcome text reads like "0
// days, 3 hours, 12 minutes / Users: 5)|". When the whole does not fit, sBuf is left empty and 0
// returned, so no cut-off command without its '|' gets out.
size_t GetWlcmMsg(char *sBuf) {
    const char *sWelcome = SettingManager->sPreTexts[SETPRETXT_HubNameWelcome];
    const int iLen = snprintf(sBuf, 1024, "%s%" PRIu64 " %s, %" PRIu64 " %s, %" PRIu64 " %s / %s: %" PRIu32 ")|",
                              sWelcome != nullptr ? sWelcome : "", static_cast<uint64_t>(ui64Days),
                              LanguageManager->sTexts[LAN_DaysLwr], static_cast<uint64_t>(ui64Hours),
                              LanguageManager->sTexts[LAN_HoursLwr], static_cast<uint64_t>(ui64Mins),
                              LanguageManager->sTexts[LAN_MinutesLwr], LanguageManager->sTexts[LAN_Users],
                              static_cast<uint32_t>(ui32Online));
    if (!CheckFormatResult(iLen, 1024, "GetWlcmMsg2")) {
        sBuf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(iLen);
}

namespace ServerMan {

// Splits at single spaces and compares each piece ignoring case. The lengths must be equal, so
// "/notrayx" does not count as "/notray", and the empty piece between two spaces matches nothing.
// Switches are set here but not reset.
void ParseCommandLine(const char *sCmdLine) {
    static const struct {
        const char *sName;
        bool *pSwitch;
    } Switches[] = {
        {"/notray", &bNoTraySwitch},
        {"/autostart", &bAutoStartSwitch},
        {"/nokeycheck", &bNoKeyCheckSwitch},
        {"/noautostart", &bNoAutoStartSwitch},
    };
    const char *p = sCmdLine;
    while (true) {
        const char *sEnd = strchr(p, ' ');
        size_t szLen = sEnd != nullptr ? size_t(sEnd - p) : strlen(p);
        for (const auto &sw : Switches) {
            if (strlen(sw.sName) == szLen && strncasecmp(p, sw.sName, szLen) == 0) *sw.pSwitch = true;
        }
        if (sEnd == nullptr) break;
        p = sEnd + 1;
    }
}

// Skips the program name and joins the rest with spaces. One quoted argument "/notray /autostart"
// is therefore split again and sets both switches.
void ParseCommandLine(int argc, char **argv) {
    string sLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1) sLine += " ";
        sLine += argv[i];
    }
    ParseCommandLine(sLine.c_str());
}

void Initialize() {
    srand(unsigned(time(nullptr)));

    // Sends use MSG_NOSIGNAL; a peer that goes away must never end the process.
    signal(SIGPIPE, SIG_IGN);

    // sHubPath has to be set before this, as PrepareProcess does; the folders and both script
    // paths are built from it.
    for (const char *sDir : {"/cfg", "/logs", "/scripts", "/texts"}) {
        string sPath(sHubPath, sDir);
        if (!IsExistingDir(sPath.c_str())) platform::MakeDir(sPath.c_str());
    }

    sScriptPath = sHubPath + "/scripts/";
    sLuaPath = sHubPath + "/";

    DetectOSName();

    ResNickManager = CreateOrDie<ResNickMan>("ResNickManager");

    ui64UptimeTick = 0;
    ui64HubShare = 0;
    ui64RxBytes = ui64TxBytes = ui64ZlibSavedBytes = 0;
    ui32RxPerSecond = ui32TxPerSecond = ui32Rx60 = ui32Tx60 = 0;
    ui32Accepted = ui32Closed = 0;
    ui32Online = 0;
    ui32OnlinePeak = 0;
    ServersS = ServersE = nullptr;
    tStartTime = 0;
    ui64Days = ui64Hours = ui64Mins = 0;
    bCloseAfterStop = bRestartAfterStop = bServing = bStopRequested = false;
    sHubIP[0] = '\0';
    ui8SearchCycle = 0;
    bClosed = false;

    ZlibUtility = CreateOrDie<clsZlibUtility>("ZlibUtility");
    ClientTagManager = CreateOrDie<ClientTagMan>("ClientTagManager");

    bProcessTimes = true;

    ui8StatsSlot = 0;
    ZeroTrafficFigures();
    for (double &d : dCpuRing) d = 0;
    dCpuLast60 = 0;

    // This timer runs until FinalClose, not just while the hub serves. Before a start it feeds the
    // CPU figures alone.
    uiSecondTimer = platform::MainLoop().AddTimer(1000, true, OnSecondTimer);
    if (uiSecondTimer == 0) FatalTimerFailure("[BUF] Cannot start Timer in ServerMan::Initialize! ");
    uiRegTimer = 0;

    SettingManager = CreateOrDie<SetMan>("SettingManager");
    SettingManager->SetHooks(HubSetManHooks());
    SetStoreHooks(HubStoreHooks());

    LanguageManager = CreateOrDie<LangMan>("LanguageManager");
    LanguageManager->LoadLanguage();

    ProfileMan = CreateOrDie<ProfileManager>("ProfileMan");

    hashRegManager = CreateOrDie<hashRegMan>("hashRegManager");
    hashRegManager->LoadXmlRegList();

    hashBanManager = CreateOrDie<hashBanMan>("hashBanManager");
    hashBanManager->LoadXmlBanList();

    TextFileManager = CreateOrDie<TextFileMan>("TextFileManager");

    UdpDebug = CreateOrDie<clsUdpDebug>("UdpDebug");

    // The command trace of the users and chat window, when that window is open.
    pCommandTrace = [](const string &sData) {
        // The window is tested on each call, because it may be opened and closed while the hub
        // runs. Without it the text is dropped.
        if (UsersChatForm != nullptr) UsersChatForm->Memo(sData);
    };

    ScriptManager = CreateOrDie<ScriptMan>("ScriptManager");

    SettingManager->UpdateAll();
}

// Brings up one serving run. The address and the ports come first, so both false returns happen
// before the run's managers exist and leave none of them to delete; each enables the start button
// again. The sockets listen early, but their threads start after the managers, the scripts and the
// service loop are in place.
bool StartServer() {
    tStartTime = platform::CalendarNow();

    SettingManager->UpdateAll();
    TextFileManager->RefreshTextFiles();

    SetStartButton(nullptr, false);

    ui64UptimeTick = 0;
    ui64HubShare = 0;
    ui64ZlibSavedBytes = ui64TxBytes = ui64RxBytes = 0;
    // The per-second and 60-second figures count from this start, not from the last run.
    ZeroTrafficFigures();
    ui32OnlinePeak = 0;
    ui32Online = 0;
    ui32Closed = ui32Accepted = 0;
    ui64Days = ui64Hours = ui64Mins = 0;
    ui8SearchCycle = 0;

    if (!ResolveHubAddress()) return false;

    // The port list ends at the first 0 or at PORTS_MAX. A port that cannot be opened is dropped,
    // and a single working one is enough to serve.
    for (size_t i = 0; i < SetMan::PORTS_MAX && SettingManager->ui16PortNumbers[i] != 0; i++) {
        ServerThread *pThread = new (std::nothrow) ServerThread();
        if (pThread == nullptr) FatalAllocFailure("Server in ServerMan::StartServer", platform::ValidateProcessHeap());
        if (pThread->Listen(SettingManager->ui16PortNumbers[i])) {
            AppendServerThread(pThread);
        } else {
            delete pThread;
        }
    }

    if (ServersS == nullptr) {
        Operator().ErrorBox(Lang(LAN_Error), Lang(LAN_NoValidTCPPortSpecified));
        SetStartButton(nullptr, true);
        return false;
    }

    AppendLog("Serving started");

    IP2Country = CreateOrDie<IP2CC>("IP2Country");
    eventqueue = CreateOrDie<eventq>("eventqueue");
    hashManager = CreateOrDie<hashMan>("hashManager");
    colUsers = CreateOrDie<classUsers>("colUsers");
    globalQ = CreateOrDie<queue>("globalQ");
    HubCmds = CreateOrDie<HubCommands>("HubCmds");
    DcCommands = CreateOrDie<cDcCommands>("DcCommands");

    ResNickManager->AddHubBotNick(SettingManager->sTexts[SETTXT_BotNick]);
    SettingManager->UpdateBot(true);
    ResNickManager->AddHubBotNick(SettingManager->sTexts[SETTXT_OpChatNick]);
    SettingManager->UpdateOpChat(true);
    ResNickManager->AddReservedNick(SettingManager->sTexts[SETTXT_AdminNick]);

    if (UdpPortSetting() != 0) StartUdpReceiver();

    ScriptManager->SaveScriptList();
    if (SettingManager->bBools[SETBOOL_EnableScripting]) ScriptManager->StartAll();

    srvLoop = CreateOrDie<theLoop>("srvLoop");

    for (ServerThread *cur = ServersS; cur != nullptr; cur = cur->next) cur->Start();

    // Set before RunOnStartup, so functions that test bServing, such as RegistrationAdded, already
    // take effect for the start-up scripts.
    bServing = true;

    ScriptManager->RunOnStartup();

    SetStatusText((string(Lang(LAN_Running)) + "...").c_str());
    SetStartButton(Lang(LAN_StopHub), true);
    if (hubForm != nullptr) hubForm->SetStatisticsVisible(true);
    if (ScriptsForm != nullptr) ScriptsForm->SetRestartEnabled(true);

    // Just the timer is started, so the first registration comes a full interval, 901 s, after the
    // hub started serving.
    if (SettingManager->bBools[SETBOOL_AutoRegister]) StartRegTimer("[BUF] Cannot start RegTimer in ServerMan::StartServer! ");

    return true;
}

// Begins a stop that FinalStop completes. Does nothing when the hub is not serving. The caller
// sets the restart or close wish before calling, because it is looked at here and again in
// FinalStop.
void StopServer() {
    if (!bServing) return;
    if (bStopRequested) {
        // One stop per stop: a second request only records what follows it; close wins.
        if (bCloseAfterStop) bRestartAfterStop = false;
        return;
    }
    if (bCloseAfterStop) bRestartAfterStop = false;

    SetStartButton(nullptr, false);

    char msg[1024];
    int iLen = snprintf(msg, sizeof msg, "Serving stopped (UL: %" PRIu64 " [%" PRIu64 "], DL: %" PRIu64 ")",
                        ui64TxBytes, ui64ZlibSavedBytes, ui64RxBytes);
    if (CheckFormatResult(iLen, sizeof msg, "ServerMan::StopServer")) AppendLog(msg);

    // Registration ticks and new connections are cut off first, while the service loop and the
    // managers still exist.
    KillRegTimer();
    CloseAllServerThreads();

    // Set before Terminate, so that code running during the stop sees it and a second StopServer
    // returns early. Without a loop there is nothing to wait for, and FinalStop runs right here.
    bStopRequested = true;
    if (srvLoop != nullptr) {
        srvLoop->Terminate();
    } else {
        FinalStop(false);
    }
}

// Takes the serving run down in order of dependence and then carries out the wish for a close or a
// restart. bDeleteLoop says whether srvLoop is to be deleted here; StopServer passes false because
// it found none. Several steps repeat what StopServer did, which is harmless as they accept an
// empty list or a zero timer.
void FinalStop(bool bDeleteLoop) {
    if (bDeleteLoop) DeleteAndClear(srvLoop);

    // Whatever way the stop came, nothing of the serving run may outlive it.
    KillRegTimer();
    CloseAllServerThreads();

    // Whatever EnableScripting says now: no script state outlives the serving run.
    ScriptManager->StopAll();

    StopUdpReceiver();

    if (colUsers != nullptr) {
        // Users are closed while hashManager, globalQ and the command objects still exist; those
        // are deleted right after.
        colUsers->CloseAllUsers();
        DeleteAndClear(colUsers);
    }

    DeleteAndClear(DcCommands);
    DeleteAndClear(HubCmds);
    DeleteAndClear(hashManager);
    DeleteAndClear(globalQ);

    // The worker reports through eventqueue, so it has to be joined before the queue is deleted.
    StopRegistration();

    DeleteAndClear(eventqueue);
    DeleteAndClear(IP2Country);

    if (ScriptsForm != nullptr) ScriptsForm->SetRestartEnabled(false);

    SetStartButton(Lang(LAN_StartHub), true);
    SetStatusText((string(Lang(LAN_Stopped)) + ".").c_str());
    if (hubForm != nullptr) hubForm->SetStatisticsVisible(false);

    ui8SearchCycle = 0;
    ui32Online = 0;
    ui32Closed = 0;
    ui32Accepted = 0;
    UdpDebug->Clear();

    platform::hHubHeap.Compact();

    // Cleared once the run is gone but before the follow-up below, so that a restart begins from a
    // stopped hub.
    bServing = false;
    bStopRequested = false;

    if (bCloseAfterStop) {
        bRestartAfterStop = false;
        FinalClose();
    } else if (bRestartAfterStop) {
        // Cleared before the new start, or the next plain stop would restart the hub as well.
        bRestartAfterStop = false;
        StartButtonClick();
    }
}

// A second call returns at once through bClosed; without that it would save the lists through
// managers already deleted.
void FinalClose() {
    if (bClosed) return;
    bClosed = true;

    if (uiSecondTimer != 0) {
        platform::MainLoop().KillTimer(uiSecondTimer);
        uiSecondTimer = 0;
    }
    KillRegTimer();

    // Saving goes through the managers, so it has to come before they are deleted.
    hashBanManager->SaveXmlBanList(true);
    hashRegManager->SaveXmlRegList();
    ScriptManager->SaveScriptList();

    DeleteAndClear(ScriptManager);
    DeleteAndClear(ClientTagManager);
    DeleteAndClear(TextFileManager);
    DeleteAndClear(ProfileMan);
    DeleteAndClear(UdpDebug);
    DeleteAndClear(hashRegManager);
    DeleteAndClear(hashBanManager);
    DeleteAndClear(ZlibUtility);
    DeleteAndClear(LanguageManager);
    DeleteAndClear(SettingManager);
    DeleteAndClear(ResNickManager);
    pCommandTrace = nullptr;

    platform::hHubHeap.Compact();

    platform::MainLoop().Quit(0);
}

// Brings the listening threads into line with the port list without touching the ports that stay.
// With 411 and 4111 open and a new list of 4111 and 5000, the first loop closes 411, 4111 keeps
// its thread, and the second loop opens 5000. A port that fails to open is not kept, so the next
// call tries it again.
void UpdateServers() {
    if (!bServing || bStopRequested) return;

    const uint16_t *pPorts = SettingManager->ui16PortNumbers;
    auto InPortList = [pPorts](uint16_t ui16Port) {
        for (size_t i = 0; i < SetMan::PORTS_MAX && pPorts[i] != 0; i++) {
            if (pPorts[i] == ui16Port) return true;
        }
        return false;
    };

    ServerThread *cur = ServersS;
    while (cur != nullptr) {
        ServerThread *nxt = cur->next;
        if (!InPortList(cur->ui16Port)) {
            // Unlinked before the close, because CloseServerThread frees the object. At either end
            // of the list ServersS or ServersE takes the change.
            if (cur->prev == nullptr) ServersS = nxt; else cur->prev->next = nxt;
            if (nxt == nullptr) ServersE = cur->prev; else nxt->prev = cur->prev;
            CloseServerThread(cur);
        }
        cur = nxt;
    }

    for (size_t i = 0; i < SetMan::PORTS_MAX && pPorts[i] != 0; i++) {
        bool bFound = false;
        for (ServerThread *t = ServersS; t != nullptr; t = t->next) {
            if (t->ui16Port == pPorts[i]) {
                bFound = true;
                break;
            }
        }
        // Covers ports that stayed open and also a port listed twice, whose second entry finds the
        // thread opened for the first.
        if (bFound) continue;
        ServerThread *pThread = new (std::nothrow) ServerThread();
        if (pThread == nullptr) FatalAllocFailure("Server in ServerMan::UpdateServers", platform::ValidateProcessHeap());
        if (pThread->Listen(pPorts[i])) {
            AppendServerThread(pThread);
            pThread->Start();
        } else {
            delete pThread;
        }
    }
}

// The port decides just between on and off here; it is not handed to StartUdpReceiver. The old
// receiver is stopped first because StartUdpReceiver overwrites UDPThread.
void RestartUdpReceiver(uint16_t ui16Port) {
    if (!bServing || bStopRequested) return;
    StopUdpReceiver();
    if (ui16Port != 0) StartUdpReceiver();
}

// iSeconds goes to each listening thread as given; 0 selects the message without a duration. The
// threads are suspended even when the message cannot be sent.
void SuspendAccepts(int32_t iSeconds) {
    if (!bServing) return;
    if (iSeconds != 0) {
        char msg[128];
        int iLen = snprintf(msg, sizeof msg, "[SYS] Suspending listening threads to %" PRId32 " seconds.", iSeconds);
        if (UdpDebug != nullptr && CheckFormatResult(iLen, sizeof msg, "ServerMan::SuspendAccepts")) UdpDebug->Broadcast(msg);
    } else if (UdpDebug != nullptr) {
        UdpDebug->Broadcast("[SYS] Suspending listening threads.");
    }
    for (ServerThread *cur = ServersS; cur != nullptr; cur = cur->next) cur->Suspend(iSeconds);
}

void ResumeAccepts() {
    if (!bServing) return;
    for (ServerThread *cur = ServersS; cur != nullptr; cur = cur->next) cur->Resume();
}

// Switching the setting off ends further ticks, but a registration already running goes on until
// it is done or the hub stops. A call with the setting on starts the 901 s wait anew.
void UpdateAutoRegState() {
    if (!bServing || bStopRequested) return;
    if (!SettingManager->bBools[SETBOOL_AutoRegister]) {
        KillRegTimer();
    } else {
        StartRegTimer("[BUF] Cannot start RegTimer in ServerMan::UpdateAutoRegState! ");
    }
}

void OnSecondTimer() {
    if (bProcessTimes) {
        double dCpuNow = double(platform::ProcessCpuMicros()) * 1e-6;
        // The slot holds the reading of 60 calls ago, so it is used before it is overwritten. With
        // 130.0 s now and 124.0 s then, the process used 6 s in a minute, or 10 percent of one
        // processor. During the first 60 calls the slots are still 0 and the result is the
        // process's whole CPU time.
        dCpuLast60 = dCpuNow - dCpuRing[ui8StatsSlot];
        dCpuRing[ui8StatsSlot] = dCpuNow;
    }

    ui8StatsSlot = ui8StatsSlot >= 59 ? 0 : uint8_t(ui8StatsSlot + 1);

    // The CPU figures and the slot index above go on while the hub is stopped; uptime and traffic
    // below stand still.
    if (!bServing) return;

    ui64UptimeTick++;

    // The difference to the reading of the last tick. The bytes of a registration arrive in one
    // lump, in the second after its RegThread was deleted.
    ui32RxPerSecond = uint32_t(ui64RxBytes - ui64LastRxBytes);
    ui32TxPerSecond = uint32_t(ui64TxBytes - ui64LastTxBytes);
    ui64LastRxBytes = ui64RxBytes;
    ui64LastTxBytes = ui64TxBytes;

    // The oldest second leaves the sum before its slot is overwritten: a sum of 5000 with 300 in
    // the slot and 700 new becomes 5400. Sum and ring must change together, or the error would
    // stay in the sum.
    ui32Tx60 -= ui32TxRing[ui8StatsSlot];
    ui32Rx60 -= ui32RxRing[ui8StatsSlot];
    ui32TxRing[ui8StatsSlot] = ui32TxPerSecond;
    ui32RxRing[ui8StatsSlot] = ui32RxPerSecond;
    ui32Tx60 += ui32TxPerSecond;
    ui32Rx60 += ui32RxPerSecond;

    if (hubForm != nullptr) hubForm->GuiTimerProc();
}

// An empty server list or a switched-off setting skips the tick but leaves the timer running. A
// RegThread whose worker has ended stays allocated until the next working tick or the stop, where
// StopRegistration joins and deletes it.
void OnRegTimer() {
    if (!bServing || bStopRequested) return;
    if (!SettingManager->bBools[SETBOOL_AutoRegister] || SettingManager->ui16TextsLens[SETTXT_RegisterServers] == 0) return;
    StopRegistration();
    StartRegistration(SettingManager->sTexts[SETTXT_RegisterServers], SettingManager->ui16TextsLens[SETTXT_RegisterServers]);
}

}  // namespace ServerMan
