// What the settings dialog does, apart from its widgets: the value of every control, loading
// and storing a page through the store's setters, the enable rules as functions of the values,
// and Accept's comparison, locked store and rebuilds.
//
// The values are the dialog's truth: the form writes the operator's input here and shows what
// is here. Texts are the hub's bytes, kept as the store gave them until the operator edits the
// control, so a page loaded and accepted unchanged stores exactly what it loaded.
//
// A page is loaded at most once (page 0 by the constructor); pages never loaded are neither
// compared nor stored by Accept. Rules read only the values, never the store. Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/Tsettingformrows.h"

class SetMan;

// The enable rules, each named by the handler that runs it.
enum class SettingRule : uint8_t {
    None,
    TextFilesCheckClick,
    EnableSysTrayCheckClick,
    ScriptingCheckClick,
    FilterKicksCheckClick,
    SendStatusCheckClick,
    DisableMOTDCheckClick,
    RegisteredUserOnlyCheckClick,
    RegisteredOnlyRedirCheckClick,
    RegBotCheckClick,
    HubBotIsHubSecCheckClick,
    RegOpChatBotCheckClick,
    TempBanRedirCheckClick,
    BanRedirCheckClick,
    MaxHubsRedirCheckClick,
    MinMaxSlotsRedirCheckClick,
    HubSlotRatioRedirCheckClick,
    NickLimitsRedirCheckClick,
    MinShareRedirCheckClick,
    MaxHubsChange,
    SlotsChange,
    HubSlotRatioChange,
    NickLengthChange,
    ShareLimitChange,
    BruteForcePassProtectActionChange,
    NoTagActionChange,
    GlobalMainChatActionChange,
    MainChatActionChange,
    MainChatActionChange2,
    SameMainChatActionChange,
    SameMultiMainChatActionChange,
    CTMActionChange,
    CTMActionChange2,
    RCTMActionChange,
    RCTMActionChange2,
    PMActionChange,
    PMActionChange2,
    SamePMActionChange,
    SameMultiPMActionChange,
    MaxDownActionChange,
    MaxDownActionChange2,
    SearchActionChange,
    SearchActionChange2,
    SameSearchsActionChange,
    GetNickListActionChange,
    MyINFOActionChange,
    MyINFOActionChange2,
    SRActionChange,
    SRActionChange2,
};

// The rebuilds Accept may run, in the order it runs them.
enum class SettingRebuild : uint8_t {
    HubSec,             // SetMan::UpdateHubSec
    MOTD,               // SetMan::UpdateMOTD
    Language,           // SetMan::UpdateLanguage
    HubNameWelcome,     // SetMan::UpdateHubNameWelcome
    HubName,            // ThubForm::UpdateTitle, then SetMan::UpdateHubName
    RedirectAddress,    // SetMan::UpdateRedirectAddress
    RegOnlyMessage,
    MinShare,
    MaxShare,
    ShareLimitMessage,
    SlotsLimitMessage,
    MaxHubsLimitMessage,
    HubSlotRatioMessage,
    NoTagMessage,
    TempBanRedirAddress,
    PermBanRedirAddress,
    NickLimitMessage,
    TCPPorts,           // SetMan::UpdateTCPPorts
    BotsSameNick,       // SetMan::UpdateBotsSameNick
    TextFiles,          // TextFileMan::RefreshTextFiles
    Bot,                // SetMan::UpdateBot(bBotNickChanged)
    OpChat,             // SetMan::UpdateOpChat(bOpChatNickChanged)
    UDPPort,            // SetMan::UpdateUDPPort
    TrayIcon,           // ThubForm::UpdateTrayIcon
    AutoReg,            // ServerMan::UpdateAutoRegState
    Scripting,          // SetMan::UpdateScripting
    Count
};

const char *SettingRebuildName(SettingRebuild eRebuild);

// Where Accept's bot removals and rebuilds go. The default drives the store, the server
// manager, the main window and the text files; tests record the calls.
class SettingApplyPort {
public:
    virtual ~SettingApplyPort() = default;
    virtual void DisableBot(bool bNotify) = 0;
    virtual void DisableOpChat(bool bNotify) = 0;
    // bNewNick is given to the two bot rebuilds only.
    virtual void Rebuild(SettingRebuild eRebuild, bool bNewNick) = 0;
};

class HubSettingApplyPort final : public SettingApplyPort {
public:
    explicit HubSettingApplyPort(SetMan &store) : store(store) {}
    void DisableBot(bool bNotify) override;
    void DisableOpChat(bool bNotify) override;
    void Rebuild(SettingRebuild eRebuild, bool bNewNick) override;

private:
    SetMan &store;
};

// One control's value: a check box's tick, a number's position, a list's selected index, an
// edit's, the memo's or the language item's bytes.
struct SettingValue {
    bool bChecked = false;
    int16_t i16Value = 0;
    std::string sText;
};

class SettingFormLogic {
public:
    // Item 0 of the language list: the built-in English texts (empty Language). Spelled so.
    static constexpr const char *DEFAULT_LANGUAGE = "Defaut English";

    // Loads page 0. Without a port the rebuilds go to the hub (HubSettingApplyPort).
    explicit SettingFormLogic(SetMan &store, SettingApplyPort *pPort = nullptr);

    SettingFormLogic(const SettingFormLogic &) = delete;
    SettingFormLogic &operator=(const SettingFormLogic &) = delete;

    bool IsLoaded(size_t szPage) const { return szPage < SETTING_PAGES && bPageLoaded[szPage]; }
    // Loads the page from the store when it was never loaded (its rules run as each control
    // changes and once more after, in the page's order); false when it was loaded already.
    bool LoadPage(size_t szPage);
    // Passes every control of the page to the store's setter, in row order.
    void StorePage(size_t szPage);
    // Accept: compare, remove bots, store page 0 and the loaded pages under the update lock,
    // then run each needed rebuild once.
    void ApplySettings();

    const SettingValue &Value(size_t szRow) const { return values[szRow]; }
    const SettingValue &Value(const char *sName) const;
    // Changes a control's value and runs the rule bound to it when the value changed.
    void SetChecked(size_t szRow, bool bChecked);
    void SetNumber(size_t szRow, int16_t i16Value);   // clamped to the row's range
    // A loaded number keeps the stored value even outside the row's range until it is changed.
    void SetListIndex(size_t szRow, int iIndex);
    void SetText(size_t szRow, const std::string &sText);
    void SetChecked(const char *sName, bool bChecked) { SetChecked(Row(sName), bChecked); }
    void SetNumber(const char *sName, int16_t i16Value) { SetNumber(Row(sName), i16Value); }
    void SetListIndex(const char *sName, int iIndex) { SetListIndex(Row(sName), iIndex); }
    void SetText(const char *sName, const std::string &sText) { SetText(Row(sName), sText); }

    // Items of the language list once page 3 is loaded: DEFAULT_LANGUAGE, then the files.
    const std::vector<std::string> &LanguageItems() const { return languageItems; }

    // Enabled state of a control, group box or label by name (a number's edit and its up-down
    // are one); true until a rule says otherwise.
    bool IsEnabled(const char *sName) const;
    // Told of every enabled state a rule sets.
    std::function<void(const char *sName, bool bEnabled)> onEnabled;

    static SettingRule RuleOf(size_t szRow);                       // bound to the row's change
    static const std::vector<SettingRule> &PostLoadRules(size_t szPage);
    void RunRule(SettingRule eRule);

    // Row of a control name; aborts on an unknown name (a fault of the tables).
    static size_t Row(const char *sName);

private:
    SetMan &store;
    SettingApplyPort *pPort;
    HubSettingApplyPort hubPort;
    bool bPageLoaded[SETTING_PAGES];
    SettingValue values[SETTING_CONTROLS];
    std::vector<std::string> languageItems;
    std::unordered_map<std::string, bool> enabled;

    void Enable(const char *sName, bool bEnabled);
    void ChangeNumber(size_t szRow, int16_t i16Value);
    void LoadRow(size_t szRow);
    void StoreRow(size_t szRow);
    void BuildLanguageList();
    bool Checked(const char *sName) const { return Value(sName).bChecked; }
    int16_t Number(const char *sName) const { return Value(sName).i16Value; }
    // The comparisons of Accept, each against the store's current value.
    bool DiffBool(const char *sName, size_t szIdx) const;
    bool DiffShort(const char *sName, size_t szIdx) const;
    bool DiffText(const char *sName, size_t szIdx) const;
    bool LanguageDiffers() const;
    bool MotdDiffers() const;
};
