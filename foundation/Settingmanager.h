// The hub's settings: 56 switches, 115 small integers and 35 texts addressed by
// the indexes of foundation/Settingids.h, the MOTD, and 17 pre-built protocol
// texts derived from them. One instance, `SettingManager`.
//
// Reading: window-thread code reads the members directly
//   SettingManager->bBools[SETBOOL_x], ->iShorts[SETSHORT_x],
//   ->sTexts[SETTXT_x] / ->ui16TextsLens[SETTXT_x],
//   ->sPreTexts[SETPRETXT_x] / ->ui16PreTextsLens[SETPRETXT_x], ->sMOTD.
// A text, pre-built text or MOTD that is empty is nullptr with length 0; every
// other one is NUL-terminated. The hub-security nick (sPreTexts[SETPRETXT_HubSec])
// is never empty once UpdateAll() ran. Worker threads use only the locked getters.
//
// Writing: only through the setters, which silently refuse an unchanged or
// invalid value, store it and run its side effects (pre-built texts rebuilt,
// bots announced, listeners, UDP receiver and scripting restarted). While
// `bUpdateLocked` is set every rebuild returns at once and effects that reach
// other parts of the hub are skipped; the code that sets it runs the needed
// rebuilds itself afterwards. Everything but the getters runs on the window thread.
//
// Files: cfg/Settings.xml (only values that differ from their defaults) and
// cfg/Motd.txt under sHubPath; both are saved atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "foundation/Settingids.h"

class SetManHooks;
struct SetManPlaceholder;

class SetMan {
public:
    static constexpr uint16_t MOTD_MAX_LEN = 65024;
    static constexpr size_t PORTS_MAX = 25;

    std::mutex csSetting;                       // guards the values worker threads read

    uint64_t ui64MinShare, ui64MaxShare;        // share limits in bytes, 0 = no limit

    char * sMOTD;                               // nullptr when empty
    char * sPreTexts[SETPRETXT_COUNT];
    char * sTexts[SETTXT_COUNT];                // nullptr when empty

    int16_t iShorts[SETSHORT_COUNT];

    uint16_t ui16MOTDLen;
    uint16_t ui16PreTextsLens[SETPRETXT_COUNT];
    uint16_t ui16TextsLens[SETTXT_COUNT];
    uint16_t ui16PortNumbers[PORTS_MAX];        // listening ports; the first 0 ends the list

    bool bBools[SETBOOL_COUNT];
    bool bBotsSameNick;                         // hub bot and op-chat bot are one nick
    bool bUpdateLocked;                         // side effects suspended
    uint8_t ui8FullMyINFOOption;                // FullMyINFOOption as of the last UpdateAll

    // Sets the defaults, loads cfg/Motd.txt and cfg/Settings.xml, then forces
    // CheckIpInCommands on. Pre-built texts are built later by UpdateAll().
    SetMan();
    // Saves the MOTD and the settings file, frees everything.
    ~SetMan();

    SetMan(const SetMan &) = delete;
    SetMan & operator=(const SetMan &) = delete;

    // Locked getters for worker threads.
    bool GetBool(const size_t szIdx);
    uint16_t GetFirstPort();
    int16_t GetShort(const size_t szIdx);
    // Appends text setting szIdx to the NUL-terminated text in sBuf (of szBufSize
    // bytes). Appends nothing when empty; cuts the text to fit the buffer.
    void AppendText(char * sBuf, const size_t szBufSize, const size_t szIdx);

    // Setters (window thread). Texts never hold '|' or NUL (cfg/Settings.xml could not
    // give back what follows a NUL); a TCPPorts piece or UDPPort above 65535 is refused;
    // a Language name must be a plain file name (no '/', '\\', "..") of an existing
    // language/<name>.xml.
    void SetBool(const size_t szIdx, const bool bValue);
    void SetShort(const size_t szIdx, const int16_t i16Value);
    void SetText(const size_t szIdx, const char * sTxt, const size_t szLen);
    void SetText(const size_t szIdx, const char * sTxt);
    // Takes at most MOTD_MAX_LEN bytes, every '|' becomes '0'. Rebuilds nothing:
    // the caller runs UpdateMOTD() afterwards.
    void SetMOTD(const char * sTxt, const size_t szLen);

    void LoadXML();                             // MOTD, then cfg/Settings.xml
    void SaveXML();                             // cfg/Motd.txt, then cfg/Settings.xml
    void LoadMOTD();
    void SaveMOTD();

    // Writes a starter cfg/Settings.xml (HubName "Quivan test hub", HubAddress
    // "127.0.0.1") at sHubPath/cfg/Settings.xml when the hub folder has none
    // yet. Call before constructing the store. True when it wrote the file.
    static bool WriteStarterSettingsIfMissing();

    // Default of each setting (its value when cfg/Settings.xml does not name it).
    static bool DefaultBool(const size_t szIdx);
    static int16_t DefaultShort(const size_t szIdx);
    static const char * DefaultText(const size_t szIdx);   // never nullptr
    // Key of each setting in cfg/Settings.xml.
    static const char * BoolKey(const size_t szIdx);
    static const char * ShortKey(const size_t szIdx);
    static const char * TextKey(const size_t szIdx);

    // Rebuilds of the pre-built texts and derived values.
    void UpdateAll();
    void UpdateHubSec();
    // The hub-security nick: the bot's nick or "Hub-Security", as UpdateHubSec built it (that
    // default before it ran).
    const char * HubSecNick() const;
    void UpdateMOTD();
    void UpdateHubNameWelcome();
    void UpdateHubName();
    void UpdateRedirectAddress();
    void UpdateRegOnlyMessage();
    void UpdateMinShare();
    void UpdateMaxShare();
    void UpdateShareLimitMessage();
    void UpdateSlotsLimitMessage();
    void UpdateHubSlotRatioMessage();
    void UpdateMaxHubsLimitMessage();
    void UpdateNoTagMessage();
    void UpdateTempBanRedirAddress();
    void UpdatePermBanRedirAddress();
    void UpdateNickLimitMessage();
    void UpdateTCPPorts();
    void UpdateBotsSameNick();

    // Bot texts and the bots' presence while serving. bNewNick: the nick is new
    // to the users; bNotify: tell the users that the bot leaves.
    void UpdateBot(const bool bNewNick = true);
    void DisableBot(const bool bNotify = true);
    void UpdateOpChat(const bool bNewNick = true);
    void DisableOpChat(const bool bNotify = true);

    void UpdateLanguage();
    void UpdateUDPPort();
    void UpdateScripting();

    // Where the side effects that leave the store go. The default does nothing; the
    // server installs the hub's own (server/Setmanhooks.h) as soon as it has made the
    // store, tests a recording one. nullptr restores the default.
    void SetHooks(SetManHooks * pHooks);

private:
    SetManHooks * pHooks;

    void SetPreText(const size_t szSlot, const char * sTxt, const size_t szLen, const char * sWhere);
    void ClearPreText(const size_t szSlot, const char * sWhere);
    void StoreFirstPort(const uint16_t ui16Port);
    void RebuildNickTexts();
    // "RegBot" off while the operator chat shared its nick: the bot leaves the cached lists and
    // the users without the operator chat; the operator chat's users keep the nick.
    void WithdrawBotKeptByOpChat();
    void RedirectSuffix(char * sBuf, const size_t szSize, int & iLen, const size_t szAddrIdx, const char * sWhere);
    // The redirect text of a ban kind from its address setting; cleared when there is none.
    void UpdateBanRedirAddress(const size_t szSlot, const size_t szAddrIdx, const char * sWhere);
    void BuildLimitMessage(const size_t szSlot, const size_t szMsgIdx, const bool bRedir, const size_t szRedirIdx,
        SetManPlaceholder * pHolders, const size_t szHolders, const char * sName, const char * sRedirWhere);
    bool CheckText(const size_t szIdx, const char * sTxt, const size_t szLen) const;
    void BeforeTextStore(const size_t szIdx);
    void AfterTextStore(const size_t szIdx);
    void CreateDefaultMOTD();
    void CheckMOTD();
};

// What a setting change does outside the store. Every call runs on the window
// thread. The default implementation does nothing; the hub's own, which drives the
// listeners, the lists, the send queue, the scripts and the windows, is in server/.
class SetManHooks {
public:
    virtual ~SetManHooks() = default;

    virtual bool IsServing() = 0;                    // the hub serves
    virtual bool HasListeners() = 0;                 // a listening port is open
    virtual bool FirstListenerRunning() = 0;         // the first port's accept thread runs

    virtual void UpdateAutoRegState() = 0;           // hub-list registration timer
    virtual void UpdateServers() = 0;                // listeners follow ui16PortNumbers
    virtual void RestartUdpReceiver(const uint16_t ui16Port) = 0; // 0: stop it only
    virtual void StartScripting() = 0;               // start all scripts, run OnStartup
    virtual void StopScripting() = 0;                // run OnExit, stop all scripts
    virtual void RefreshTextFiles() = 0;
    virtual void UpdateTrayIcon() = 0;
    virtual void UpdateTitle() = 0;
    virtual void UpdateWindowsLanguage() = 0;        // main window and open windows

    // The bot and operator-chat nicks: Del releases only a reservation Add made.
    virtual void AddReservedNick(const char * sNick) = 0;
    virtual void DelReservedNick(const char * sNick) = 0;

    // Cached user lists.
    virtual void Add2NickList(const char * sNick, const size_t szLen, const bool bOp) = 0;
    virtual void DelFromNickList(const char * sNick, const bool bOp) = 0;
    virtual void AddBot2MyInfos(const char * sMyInfo, const size_t szLen) = 0;
    virtual void RemoveBotFromMyInfos(const char * sMyInfo, const size_t szLen) = 0;

    // Global send queue.
    virtual void QueueToAll(const char * sTxt, const size_t szLen) = 0;      // every user
    virtual void QueueHello(const char * sTxt, const size_t szLen) = 0;      // "$Hello" classes
    virtual void QueueInfo(const char * sTxt, const size_t szLen) = 0;       // user-list classes
    virtual void QueueOpList(const char * sNick, const size_t szLen) = 0;    // pending $OpList

    // Direct sends to logged-in users by the op-chat right, in user-list order.
    virtual void SendToOpChatUsers(const char * sTxt, const size_t szLen) = 0;
    virtual void SendToNonOpChatUsers(const char * sTxt, const size_t szLen) = 0;
    // Op-chat bot to every logged-in user with the op-chat right: its Hello (new
    // nick, user without the no-Hello flag), its MyINFO, and the $OpList (new nick).
    virtual void AnnounceOpChat(const char * sHello, const size_t szHelloLen, const char * sMyInfo,
        const size_t szMyInfoLen, const char * sOpList, const size_t szOpListLen, const bool bNewNick) = 0;
};

extern SetMan * SettingManager;

// The hub-security nick of the hub's settings, the name the hub's own lines go out under.
inline const char * HubSec() { return SettingManager->HubSecNick(); }
