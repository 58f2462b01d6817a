/*
 * Holds the values of the settings controls apart from the widgets, decides which controls are
 * enabled, and carries values between the dialog and the hub's settings store. A value comes in
 * through LoadPage or a setter, and a real change runs the rule that RuleOf finds, which switches
 * controls through Enable. ApplySettings compares the loaded pages with the store, notes which
 * rebuilds the differences need, writes the pages and then hands the rebuilds to the port. The
 * comparison has to come before the writing, since afterwards nothing would differ.
 */
#include "gui/Tsettingformlogic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/Logs.h"
#include "foundation/Settingmanager.h"
#include "gui/Guiport.h"
#include "platform/Files.h"
#include "protocol/Textfilemanager.h"
#include "server/Servermanager.h"

namespace {

// The 22 flood-action rules: six controls enabled while the list is not at 0 (Disabled).
// A "same message" rule also switches the multi-line list and its six controls.
struct FloodRule {
    // The rule this row serves; FindFloodRule searches by it.
    SettingRule eRule;
    // Control names. sList is the action list whose value decides; the other four follow it.
    // sCount and sTime name a number's edit, which Enable resolves to the row it shares with its
    // up-down, so four names cover the six controls.
    const char *sList, *sCount, *sMiddle, *sTime, *sUnit;
    // Rule of the multi-line list that this list also switches, or None. The cascade goes one
    // level deep: RunRule does not look at the eCascade of the row it reaches.
    SettingRule eCascade;
};

// A row must have both a unique eRule and a unique sList, because the table is searched both ways:
// by rule in RunRule and by list name in RuleOf, with the first match winning.
constexpr FloodRule FloodRules[] = {
    { SettingRule::MainChatActionChange, "MainChatAction", "MainChatMess", "Label54", "MainChatTime", "MainChatSecTxt", SettingRule::None },
    { SettingRule::MainChatActionChange2, "MainChatAction2", "MainChatMess2", "Label1", "MainChatTime2", "MainChatSecTxt2", SettingRule::None },
    { SettingRule::SameMainChatActionChange, "SameMainChatAction", "SameMainChatMess", "Label66", "SameMainChatTime", "SameMainChatSecTxt",
        SettingRule::SameMultiMainChatActionChange },
    { SettingRule::SameMultiMainChatActionChange, "SameMultiMainChatAction", "SameMultiMainChatMess", "SameMultiMainChatWithTxt",
        "SameMultiMainChatLines", "SameMultiMainChatLinesTxt", SettingRule::None },
    { SettingRule::CTMActionChange, "CTMAction", "CTMMess", "Label5", "CTMTime", "CTMSecTxt", SettingRule::None },
    { SettingRule::CTMActionChange2, "CTMAction2", "CTMMess2", "Label7", "CTMTime2", "CTMSecTxt2", SettingRule::None },
    { SettingRule::RCTMActionChange, "RCTMAction", "RCTMMess", "Label6", "RCTMTime", "RCTMSecTxt", SettingRule::None },
    { SettingRule::RCTMActionChange2, "RCTMAction2", "RCTMMess2", "Label9", "RCTMTime2", "RCTMSecTxt2", SettingRule::None },
    { SettingRule::PMActionChange, "PMAction", "PMMess", "Label60", "PMTime", "PMSecTxt", SettingRule::None },
    { SettingRule::PMActionChange2, "PMAction2", "PMMess2", "Label2", "PMTime2", "PMSecTxt2", SettingRule::None },
    { SettingRule::SamePMActionChange, "SamePMAction", "SamePMMess", "Label68", "SamePMTime", "SamePMSecTxt",
        SettingRule::SameMultiPMActionChange },
    { SettingRule::SameMultiPMActionChange, "SameMultiPMAction", "SameMultiPMMess", "SameMultiPMWithTxt", "SameMultiPMLines",
        "SameMultiPMLinesTxt", SettingRule::None },
    { SettingRule::MaxDownActionChange, "MaxDownAction", "MaxDownkB", "Label10", "MaxDownTime", "MaxDownSecTxt", SettingRule::None },
    { SettingRule::MaxDownActionChange2, "MaxDownAction2", "MaxDownkB2", "Label13", "MaxDownTime2", "MaxDownSecTxt2", SettingRule::None },
    { SettingRule::SearchActionChange, "SearchAction", "SearchMess", "Label58", "SearchTime", "SearchSecTxt", SettingRule::None },
    { SettingRule::SearchActionChange2, "SearchAction2", "SearchMess2", "Label3", "SearchTime2", "SearchSecTxt2", SettingRule::None },
    { SettingRule::SameSearchsActionChange, "SameSearchsAction", "SameSearchsCount", "Label72", "SameSearchsTime", "SameSearchSecTxt",
        SettingRule::None },
    { SettingRule::GetNickListActionChange, "GetNickListAction", "GetNickListMess", "Label62", "GetNickListTime", "GetNickListMinTxt",
        SettingRule::None },
    { SettingRule::MyINFOActionChange, "MyINFOAction", "MyINFOMess", "Label56", "MyINFOTime", "MyINFOSecTxt", SettingRule::None },
    { SettingRule::MyINFOActionChange2, "MyINFOAction2", "MyINFOMess2", "Label4", "MyINFOTime2", "MyINFOSecTxt2", SettingRule::None },
    { SettingRule::SRActionChange, "SRAction", "SRMess", "Label8", "SRTime", "SRSecTxt", SettingRule::None },
    { SettingRule::SRActionChange2, "SRAction2", "SRMess2", "Label11", "SRTime2", "SRSecTxt2", SettingRule::None },
};

// Returns nullptr for a rule that is no flood action; RunRule then does nothing.
const FloodRule *FindFloodRule(const SettingRule eRule) {
    for (const FloodRule &f : FloodRules) {
        if (f.eRule == eRule) {
            return &f;
        }
    }
    return nullptr;
}

// Which rule a control's change runs, by the control's name.
struct RuleBinding {
    // The row's own name as in SettingControls, since RuleOf compares it with that. For a number
    // this is the up-down, not its edit.
    const char *sControl;
    SettingRule eRule;
};

// Two controls may share a rule when the rule reads both, as the minimum and maximum slots do with
// SlotsChange. The flood lists are left out here because RuleOf finds them in FloodRules.
constexpr RuleBinding RuleBindings[] = {
    { "TextFilesCheck", SettingRule::TextFilesCheckClick },
    { "EnableSysTrayCheck", SettingRule::EnableSysTrayCheckClick },
    { "ScriptingCheck", SettingRule::ScriptingCheckClick },
    { "FilterKicksCheck", SettingRule::FilterKicksCheckClick },
    { "SendStatusCheck", SettingRule::SendStatusCheckClick },
    { "DisableMOTDCheck", SettingRule::DisableMOTDCheckClick },
    { "RegisteredUserOnlyCheck", SettingRule::RegisteredUserOnlyCheckClick },
    { "RegisteredOnlyRedirCheck", SettingRule::RegisteredOnlyRedirCheckClick },
    { "RegBotCheck", SettingRule::RegBotCheckClick },
    { "HubBotIsHubSecCheck", SettingRule::HubBotIsHubSecCheckClick },
    { "RegOpChatBotCheck", SettingRule::RegOpChatBotCheckClick },
    { "TempBanRedirCheck", SettingRule::TempBanRedirCheckClick },
    { "BanRedirCheck", SettingRule::BanRedirCheckClick },
    { "MaxHubsRedirCheck", SettingRule::MaxHubsRedirCheckClick },
    { "MinMaxSlotsRedirCheck", SettingRule::MinMaxSlotsRedirCheckClick },
    { "HubSlotRatioRedirCheck", SettingRule::HubSlotRatioRedirCheckClick },
    { "NickLimitsRedirCheck", SettingRule::NickLimitsRedirCheckClick },
    { "MinShareRedirCheck", SettingRule::MinShareRedirCheckClick },
    { "UpDownMaxHubs", SettingRule::MaxHubsChange },
    { "UpDownMinSlots", SettingRule::SlotsChange },
    { "UpDownMaxSlots", SettingRule::SlotsChange },
    { "UpDownHubsRatio", SettingRule::HubSlotRatioChange },
    { "UpDownSlotsRatio", SettingRule::HubSlotRatioChange },
    { "UpDownMinNickLen", SettingRule::NickLengthChange },
    { "UpDownMaxNickLen", SettingRule::NickLengthChange },
    { "UpDownShLimit", SettingRule::ShareLimitChange },
    { "UpDownMaxShLimit", SettingRule::ShareLimitChange },
    { "BruteForcePassProtectAction", SettingRule::BruteForcePassProtectActionChange },
    { "NoTagAction", SettingRule::NoTagActionChange },
    { "GlobalMainChatAction", SettingRule::GlobalMainChatActionChange },
};

// Indexed by the enum's value, so the names must stand in the order of SettingRebuild. The
// assertion below checks the number of names only; two swapped names would still build.
constexpr const char *RebuildNames[] = {
    "UpdateHubSec", "UpdateMOTD", "UpdateLanguage", "UpdateHubNameWelcome", "UpdateHubName", "UpdateRedirectAddress",
    "UpdateRegOnlyMessage", "UpdateMinShare", "UpdateMaxShare", "UpdateShareLimitMessage", "UpdateSlotsLimitMessage",
    "UpdateMaxHubsLimitMessage", "UpdateHubSlotRatioMessage", "UpdateNoTagMessage", "UpdateTempBanRedirAddress",
    "UpdatePermBanRedirAddress", "UpdateNickLimitMessage", "UpdateTCPPorts", "UpdateBotsSameNick", "RefreshTextFiles",
    "UpdateBot", "UpdateOpChat", "UpdateUDPPort", "UpdateTrayIcon", "UpdateAutoRegState", "UpdateScripting",
};
static_assert(std::size(RebuildNames) == static_cast<size_t>(SettingRebuild::Count));

// The length is compared first, so memcmp never reads past the shorter text. With length 0 it is
// not called at all, which lets sTxt be null then.
bool SameBytes(const std::string &sValue, const char *sTxt, const size_t szLen) {
    return sValue.size() == szLen && (szLen == 0 || memcmp(sValue.data(), sTxt, szLen) == 0);
}

} // namespace

const char *SettingRebuildName(const SettingRebuild eRebuild) {
    const size_t i = static_cast<size_t>(eRebuild);
    // A value outside the table, Count included, gives an empty string rather than a read past the
    // end.
    return i < std::size(RebuildNames) ? RebuildNames[i] : "";
}

// ---------------------------------------------------------------------------------------------
// The hub's side of Accept

void HubSettingApplyPort::DisableBot(const bool bNotify) { store.DisableBot(bNotify); }

void HubSettingApplyPort::DisableOpChat(const bool bNotify) { store.DisableOpChat(bNotify); }

// Runs one rebuild at once. bNewNick matters to Bot and OpChat alone; the other cases ignore it.
// ApplySettings calls this after the new values are in the store.
void HubSettingApplyPort::Rebuild(const SettingRebuild eRebuild, const bool bNewNick) {
    switch (eRebuild) {
        case SettingRebuild::HubSec: store.UpdateHubSec(); break;
        case SettingRebuild::MOTD: store.UpdateMOTD(); break;
        case SettingRebuild::Language: store.UpdateLanguage(); break;
        case SettingRebuild::HubNameWelcome: store.UpdateHubNameWelcome(); break;
        case SettingRebuild::HubName:
            // The window may not exist, so its title is updated only when there is one; the hub's
            // own name update runs either way.
            if (hubForm != nullptr) {
                hubForm->UpdateTitle();
            }
            store.UpdateHubName();
            break;
        case SettingRebuild::RedirectAddress: store.UpdateRedirectAddress(); break;
        case SettingRebuild::RegOnlyMessage: store.UpdateRegOnlyMessage(); break;
        case SettingRebuild::MinShare: store.UpdateMinShare(); break;
        case SettingRebuild::MaxShare: store.UpdateMaxShare(); break;
        case SettingRebuild::ShareLimitMessage: store.UpdateShareLimitMessage(); break;
        case SettingRebuild::SlotsLimitMessage: store.UpdateSlotsLimitMessage(); break;
        case SettingRebuild::MaxHubsLimitMessage: store.UpdateMaxHubsLimitMessage(); break;
        case SettingRebuild::HubSlotRatioMessage: store.UpdateHubSlotRatioMessage(); break;
        case SettingRebuild::NoTagMessage: store.UpdateNoTagMessage(); break;
        case SettingRebuild::TempBanRedirAddress: store.UpdateTempBanRedirAddress(); break;
        case SettingRebuild::PermBanRedirAddress: store.UpdatePermBanRedirAddress(); break;
        case SettingRebuild::NickLimitMessage: store.UpdateNickLimitMessage(); break;
        case SettingRebuild::TCPPorts: store.UpdateTCPPorts(); break;
        case SettingRebuild::BotsSameNick: store.UpdateBotsSameNick(); break;
        case SettingRebuild::TextFiles:
            if (TextFileManager != nullptr) {
                TextFileManager->RefreshTextFiles();
            }
            break;
        case SettingRebuild::Bot: store.UpdateBot(bNewNick); break;
        case SettingRebuild::OpChat: store.UpdateOpChat(bNewNick); break;
        case SettingRebuild::UDPPort: store.UpdateUDPPort(); break;
        case SettingRebuild::TrayIcon:
            if (hubForm != nullptr) {
                hubForm->UpdateTrayIcon();
            }
            break;
        case SettingRebuild::AutoReg: ServerMan::UpdateAutoRegState(); break;
        case SettingRebuild::Scripting: store.UpdateScripting(); break;
        // Count is the number of rebuilds, not a rebuild; its case is there so that the switch
        // names it and does nothing.
        case SettingRebuild::Count: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Values

SettingFormLogic::SettingFormLogic(SetMan &store, SettingApplyPort *pPort)
    : store(store), pPort(pPort != nullptr ? pPort : &hubPort), hubPort(store) {
    // Must come before LoadPage, which reads these flags and would skip a page whose flag happened
    // to be set.
    for (bool &b : bPageLoaded) {
        b = false;
    }
    // Page 0 is loaded here because ApplySettings compares its controls without asking whether the
    // page was loaded.
    LoadPage(0);
}

size_t SettingFormLogic::Row(const char *sName) {
    // The names come from string literals in the code, so an unknown one is a programming mistake.
    // Stopping at once with the name printed beats using -1 as an index, which would become a huge
    // size_t.
    const int iRow = SettingControlIndex(sName);
    if (iRow < 0) {
        fprintf(stderr, "SettingFormLogic: no control %s\n", sName);
        abort();
    }
    return static_cast<size_t>(iRow);
}

const SettingValue &SettingFormLogic::Value(const char *sName) const { return values[Row(sName)]; }

void SettingFormLogic::SetChecked(const size_t szRow, const bool bChecked) {
    // An unchanged box runs no rule. A box loaded in the state it already had therefore leaves its
    // dependent controls untouched, and PostLoadRules makes up for that.
    if (values[szRow].bChecked == bChecked) {
        return;
    }
    // The value is written before the rule runs, because the rule reads it back through Checked.
    values[szRow].bChecked = bChecked;
    RunRule(RuleOf(szRow));
}

void SettingFormLogic::SetNumber(const size_t szRow, int16_t i16Value) {
    const SettingControl &c = SettingControls[szRow];
    // Brings a number into the range of its row: with a range of 1 to 100, 250 becomes 100 and 0
    // becomes 1. LoadRow goes to ChangeNumber directly, so that a stored number outside the range
    // is not altered merely by opening its page.
    if (i16Value < c.i16Min) {
        i16Value = c.i16Min;
    } else if (i16Value > c.i16Max) {
        i16Value = c.i16Max;
    }
    ChangeNumber(szRow, i16Value);
}

void SettingFormLogic::ChangeNumber(const size_t szRow, const int16_t i16Value) {
    // Setting the same number again is no change, so no rule runs. LoadRow puts INT16_MIN in first
    // to get past this test.
    if (values[szRow].i16Value == i16Value) {
        return;
    }
    values[szRow].i16Value = i16Value;
    RunRule(RuleOf(szRow));
}

void SettingFormLogic::SetListIndex(const size_t szRow, int iIndex) {
    const SettingControl &c = SettingControls[szRow];
    // The language list is filled at run time from the files found; the items of the other lists
    // are fixed in their row.
    const size_t szItems = c.kind == SetCtl::Language ? languageItems.size() : SettingListItemCount(c.items);
    if (iIndex < 0 || static_cast<size_t>(iIndex) >= szItems) {
        // An index outside the list means no selection: in a list of 3 items, 3 and -5 both become
        // -1. This happens before the comparison, so two different bad indexes in a row count as
        // one change.
        iIndex = -1;
    }
    if (values[szRow].i16Value == iIndex) {
        return;
    }
    values[szRow].i16Value = static_cast<int16_t>(iIndex);
    if (c.kind == SetCtl::Language) {
        // Row 0 is the built-in language and is kept as an empty text; StoreRow writes this text,
        // not the row number. Index 2 gives the name of the second language file.
        values[szRow].sText = iIndex > 0 ? languageItems[iIndex] : std::string();
    }
    RunRule(RuleOf(szRow));
}

// Takes the text as given and runs no rule, since no rule here depends on the content of a text.
void SettingFormLogic::SetText(const size_t szRow, const std::string &sText) { values[szRow].sText = sText; }

bool SettingFormLogic::IsEnabled(const char *sName) const {
    const int iRow = SettingControlIndex(sName);
    // Looks up under the same key that Enable writes, so a number's edit name and its up-down's
    // name give the same answer. Labels and group boxes without a row are kept under their own
    // name.
    auto it = enabled.find(iRow >= 0 ? SettingControls[iRow].sName : sName);
    // A name that no rule has touched yet counts as enabled.
    return it == enabled.end() || it->second;
}

void SettingFormLogic::Enable(const char *sName, const bool bEnabled) {
    // A number's edit and its up-down are one control.
    const int iRow = SettingControlIndex(sName);
    const char *sKey = iRow >= 0 ? SettingControls[iRow].sName : sName;
    // The state is kept even when nobody listens, so IsEnabled can answer for switches made before
    // onEnabled was set. The listener gets the resolved key, not the name the rule used, and is
    // called even if the state did not change.
    enabled[sKey] = bEnabled;
    if (onEnabled) {
        onEnabled(sKey, bEnabled);
    }
}

// ---------------------------------------------------------------------------------------------
// Rules

SettingRule SettingFormLogic::RuleOf(const size_t szRow) {
    // Searches the bindings first and the flood lists second. A control found in neither has no
    // dependants and gets None, for which RunRule returns at once.
    const char *sName = SettingControls[szRow].sName;
    for (const RuleBinding &b : RuleBindings) {
        if (strcmp(b.sControl, sName) == 0) {
            return b.eRule;
        }
    }
    for (const FloodRule &f : FloodRules) {
        if (strcmp(f.sList, sName) == 0) {
            return f.eRule;
        }
    }
    return SettingRule::None;
}

const std::vector<SettingRule> &SettingFormLogic::PostLoadRules(const size_t szPage) {
    using R = SettingRule;
    // One entry for each page, in page order. Rules run from left to right and the later one
    // decides where two switch the same control. With a "same message" list on and its multi-line
    // list at 0, the first rule enables the multi-line controls and the next disables them again;
    // in the opposite order they would stay enabled.
    static const std::vector<SettingRule> pages[SETTING_PAGES] = {
        {},
        { R::DisableMOTDCheckClick },
        { R::RegBotCheckClick, R::HubBotIsHubSecCheckClick, R::RegOpChatBotCheckClick },
        { R::TextFilesCheckClick, R::RegisteredUserOnlyCheckClick, R::RegisteredOnlyRedirCheckClick },
        { R::TempBanRedirCheckClick, R::BanRedirCheckClick },
        { R::EnableSysTrayCheckClick, R::ScriptingCheckClick, R::FilterKicksCheckClick, R::SendStatusCheckClick },
        { R::NoTagActionChange },
        { R::BruteForcePassProtectActionChange },
        { R::NickLengthChange, R::NickLimitsRedirCheckClick, R::ShareLimitChange, R::MinShareRedirCheckClick },
        { R::MaxHubsChange, R::MaxHubsRedirCheckClick, R::SlotsChange, R::MinMaxSlotsRedirCheckClick, R::HubSlotRatioChange,
            R::HubSlotRatioRedirCheckClick },
        { R::GlobalMainChatActionChange, R::MainChatActionChange, R::MainChatActionChange2, R::SameMainChatActionChange,
            R::SameMultiMainChatActionChange, R::CTMActionChange, R::CTMActionChange2, R::RCTMActionChange, R::RCTMActionChange2 },
        { R::PMActionChange, R::PMActionChange2, R::SamePMActionChange, R::SameMultiPMActionChange, R::MaxDownActionChange,
            R::MaxDownActionChange2 },
        { R::SearchActionChange, R::SearchActionChange2, R::SameSearchsActionChange, R::GetNickListActionChange,
            R::MyINFOActionChange, R::MyINFOActionChange2, R::SRActionChange, R::SRActionChange2 },
    };
    // The function returns a reference, so the empty list for an unknown page has to outlive the
    // call.
    static const std::vector<SettingRule> none;
    return szPage < SETTING_PAGES ? pages[szPage] : none;
}

void SettingFormLogic::RunRule(const SettingRule eRule) {
    using R = SettingRule;
    // A limit rule: the message label, message edit and redirect box follow whether the limit
    // is active; the redirect address needs the redirect box ticked too.
    auto limit = [this](const bool bActive, const char *sLabel, const char *sMessage, const char *sRedirCheck,
                     const char *sRedirAddr) {
        Enable(sLabel, bActive);
        Enable(sMessage, bActive);
        Enable(sRedirCheck, bActive);
        // Checked reads the box's value, not whether it is enabled. A limit set to 0 and back
        // again therefore brings the address back as the tick left it. For example, limit 5 with
        // the box unticked enables label, message and box but not the address.
        Enable(sRedirAddr, bActive && Checked(sRedirCheck));
    };

    switch (eRule) {
        case R::None:
            return;
        case R::TextFilesCheckClick:
            Enable("TextFilesInPmCheck", Checked("TextFilesCheck"));
            return;
        case R::EnableSysTrayCheckClick:
            Enable("MinimizeOnStartupCheck", Checked("EnableSysTrayCheck"));
            return;
        case R::ScriptingCheckClick:
            Enable("StopScriptErrorCheck", Checked("ScriptingCheck"));
            return;
        case R::FilterKicksCheckClick:
            Enable("FilteredKicks2OpsCheck", Checked("FilterKicksCheck"));
            return;
        case R::SendStatusCheckClick:
            Enable("StatusInPmCheck", Checked("SendStatusCheck"));
            return;
        case R::DisableMOTDCheckClick:
            // The box disables, so its value is inverted: ticked means that neither the text nor
            // its private-message option can be edited.
            Enable("MOTD", !Checked("DisableMOTDCheck"));
            Enable("MotdInPmCheck", !Checked("DisableMOTDCheck"));
            return;
        case R::RegisteredUserOnlyCheckClick: {
            const bool bOn = Checked("RegisteredUserOnlyCheck");
            Enable("RegOnlyMessageBox", bOn);
            Enable("RegisteredOnlyMessage", bOn);
            Enable("RegOnlyRedirBox", bOn);
            Enable("RegisteredOnlyRedirCheck", bOn);
            // The address depends on two boxes: it needs the outer one on and the redirect one
            // ticked.
            Enable("RegisteredOnlyRedirAddr", bOn && Checked("RegisteredOnlyRedirCheck"));
            return;
        }
        case R::RegisteredOnlyRedirCheckClick:
            // Tests the outer box as well, because this rule also runs after a page load, when the
            // outer box may be off; testing the redirect box alone would then enable the address
            // again.
            Enable("RegisteredOnlyRedirAddr", Checked("RegisteredUserOnlyCheck") && Checked("RegisteredOnlyRedirCheck"));
            return;
        case R::RegBotCheckClick: {
            const bool bOn = Checked("RegBotCheck");
            // The nick is used by either of two boxes, so this rule and HubBotIsHubSecCheckClick
            // both test the pair. With the bot unticked and the other box ticked, the nick stays
            // editable while description and e-mail do not. Testing one box alone would make the
            // result depend on which was clicked last.
            Enable("HubBotNick", bOn || Checked("HubBotIsHubSecCheck"));
            Enable("BotDescriptionBox", bOn);
            Enable("HubBotDescription", bOn);
            Enable("BotEmailBox", bOn);
            Enable("HubBotEmail", bOn);
            return;
        }
        case R::HubBotIsHubSecCheckClick:
            Enable("HubBotNick", Checked("RegBotCheck") || Checked("HubBotIsHubSecCheck"));
            return;
        case R::RegOpChatBotCheckClick: {
            const bool bOn = Checked("RegOpChatBotCheck");
            for (const char *s : { "OpChatNickBox", "OpChatNick", "OpChatDescriptionBox", "OpChatDescription", "OpChatEmailBox",
                     "OpChatEmail" }) {
                Enable(s, bOn);
            }
            return;
        }
        case R::TempBanRedirCheckClick:
            Enable("TempBanRedirAddr", Checked("TempBanRedirCheck"));
            return;
        case R::BanRedirCheckClick:
            Enable("BanRedirAddr", Checked("BanRedirCheck"));
            return;
        case R::MaxHubsRedirCheckClick:
            Enable("MaxHubsRedirAddr", Checked("MaxHubsRedirCheck"));
            return;
        case R::MinMaxSlotsRedirCheckClick:
            Enable("MinMaxSlotsRedirAddr", Checked("MinMaxSlotsRedirCheck"));
            return;
        case R::HubSlotRatioRedirCheckClick:
            Enable("HubSlotRatioRedirAddr", Checked("HubSlotRatioRedirCheck"));
            return;
        case R::NickLimitsRedirCheckClick:
            Enable("NickLimitsRedirAddr", Checked("NickLimitsRedirCheck"));
            return;
        case R::MinShareRedirCheckClick:
            Enable("ShareLimitRedirAddr", Checked("MinShareRedirCheck"));
            return;
        case R::MaxHubsChange:
            limit(Number("UpDownMaxHubs") != 0, "MaxHubsMessTxt", "HubCheckMessage", "MaxHubsRedirCheck", "MaxHubsRedirAddr");
            return;
        case R::SlotsChange:
            // Either end makes the limit active: a minimum of 0 with a maximum of 20 still needs
            // the message. The nick length and share limits below work the same way.
            limit(Number("UpDownMinSlots") != 0 || Number("UpDownMaxSlots") != 0, "MinMaxSlotsMessTxt", "MinSlotsCheckMessage",
                "MinMaxSlotsRedirCheck", "MinMaxSlotsRedirAddr");
            return;
        case R::HubSlotRatioChange:
            // A ratio needs both its numbers, hence "and" where the other pairs use "or": 1 hub to
            // 0 slots counts as no limit and disables the message.
            limit(Number("UpDownHubsRatio") != 0 && Number("UpDownSlotsRatio") != 0, "HubSltRatioMessTxt", "SlotRatioCheckMessage",
                "HubSlotRatioRedirCheck", "HubSlotRatioRedirAddr");
            return;
        case R::NickLengthChange:
            limit(Number("UpDownMinNickLen") != 0 || Number("UpDownMaxNickLen") != 0, "NickLimitMessTxt", "NickLimitsMessage",
                "NickLimitsRedirCheck", "NickLimitsRedirAddr");
            return;
        case R::ShareLimitChange:
            limit(Number("UpDownShLimit") != 0 || Number("UpDownMaxShLimit") != 0, "MinMaxShareMessTxt", "ShareLimitMessage",
                "MinShareRedirCheck", "ShareLimitRedirAddr");
            return;
        case R::BruteForcePassProtectActionChange: {
            // The duration fits only the third item, index 2. The edit and its up-down are both
            // named below; Enable resolves them to one key, so the second call repeats the first
            // without effect on the state.
            const bool bTempBan = Number("BruteForcePassProtectAction") == 2;
            for (const char *s : { "BruteForcePassProtectTempBanTxt", "BfPassProtTime", "UpDownBfPassProtTime",
                     "BruteForcePassProtectActHoursTxt" }) {
                Enable(s, bTempBan);
            }
            return;
        }
        case R::NoTagActionChange: {
            // Index 0 disables everything here, index 1 enables the message alone, and index 2
            // enables message and redirect address.
            const int16_t i16Action = Number("NoTagAction");
            Enable("NoTagMessTxt", i16Action != 0);
            Enable("NoTagCheckMessage", i16Action != 0);
            Enable("NoTagRedirTxt", i16Action == 2);
            Enable("NoTagRedirAddr", i16Action == 2);
            return;
        }
        case R::GlobalMainChatActionChange: {
            // All ten names follow this one list. The three numbers appear under both edit and
            // up-down name, which Enable treats as the same control.
            const bool bOn = Number("GlobalMainChatAction") != 0;
            for (const char *s : { "GlobalMainChatMess", "GlobalUpDownMainChatMess", "Label82", "GlobalMainChatTime",
                     "GlobalUpDownMainChatTime", "GlobalMainChatSecTxt1", "GlobalMainChatForTxt", "GlobalMainChatStopTime",
                     "GlobalUpDownMainChatStopTime", "GlobalMainChatSecTxt2" }) {
                Enable(s, bOn);
            }
            return;
        }
        default:
            // What is left are the flood actions, which differ only in their control names and are
            // handled from the table below.
            break;
    }

    const FloodRule *f = FindFloodRule(eRule);
    if (f == nullptr) {
        return;
    }
    // Index 0 is Disabled. Since the list itself is not among the names switched here, the
    // operator can always turn the action on again.
    const bool bOn = Number(f->sList) != 0;
    for (const char *s : { f->sCount, f->sMiddle, f->sTime, f->sUnit }) {
        Enable(s, bOn);
    }
    if (f->eCascade != SettingRule::None) {
        const FloodRule *m = FindFloodRule(f->eCascade);
        // Here the multi-line list is switched along with its controls, five names in all, by the
        // value of the "same message" list alone.
        for (const char *s : { m->sList, m->sCount, m->sMiddle, m->sTime, m->sUnit }) {
            Enable(s, bOn);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Loading and storing

void SettingFormLogic::BuildLanguageList() {
    languageItems.clear();
    // The built-in language has to be row 0: SetListIndex turns row 0 into an empty text and
    // LoadRow starts its search at row 1.
    languageItems.emplace_back(DEFAULT_LANGUAGE);
    for (const std::string &sFile : platform::ListFiles(std::string(sHubPath.c_str()) + "/language", ".xml")) {
        // Cuts the four characters of ".xml": "Czech.xml" has 9 characters and leaves "Czech".
        languageItems.push_back(sFile.substr(0, sFile.size() - 4));
    }
}

// Copies one setting into its control's value. Boxes, numbers and lists go through their setters,
// so a rule may run before later rows of the page are loaded; LoadPage therefore runs the page's
// rules again at the end.
void SettingFormLogic::LoadRow(const size_t szRow) {
    const SettingControl &c = SettingControls[szRow];
    SettingValue &v = values[szRow];
    switch (c.kind) {
        case SetCtl::Check:
            SetChecked(szRow, store.bBools[c.ui8Setting]);
            break;
        case SetCtl::Edit: {
            // An unset text is a null pointer and becomes an empty string. The stored length is
            // used rather than a search for the terminator.
            const char *sTxt = store.sTexts[c.ui8Setting];
            v.sText = sTxt != nullptr ? std::string(sTxt, store.ui16TextsLens[c.ui8Setting]) : std::string();
            break;
        }
        case SetCtl::Memo:
            v.sText = store.sMOTD != nullptr ? std::string(store.sMOTD, store.ui16MOTDLen) : std::string();
            break;
        case SetCtl::Number:
            // Taken as stored, also outside the up-down's range (a script may have set it so):
            // the up-down shows the nearest number it can, and only the operator's own change
            // replaces the stored one. Starting below any value makes the first count as a change.
            v.i16Value = INT16_MIN;
            ChangeNumber(szRow, store.iShorts[c.ui8Setting]);
            break;
        case SetCtl::List:
            // No list index equals INT16_MIN, so even a stored 0, or one that becomes -1, counts
            // as a change and runs the rule.
            v.i16Value = INT16_MIN;
            SetListIndex(szRow, store.iShorts[c.ui8Setting]);
            break;
        case SetCtl::Language: {
            // The list must exist before SetListIndex is called, which checks the index against
            // its size.
            BuildLanguageList();
            // The built-in language is the starting choice and remains so when none is stored or
            // when no file matches the stored name.
            v.i16Value = 0;
            v.sText.clear();
            const char *sLang = store.sTexts[SETTXT_Language];
            const size_t szLen = sLang != nullptr ? store.ui16TextsLens[SETTXT_Language] : 0;
            if (szLen == 0) {
                break;
            }
            for (size_t i = 1; i < languageItems.size(); i++) {
                // Comparing the length first keeps a name from matching one that merely begins
                // with it. Letter case is ignored, so a stored "czech" finds "Czech", and the
                // value then takes the spelling of the file.
                if (languageItems[i].size() == szLen && strncasecmp(languageItems[i].c_str(), sLang, szLen) == 0) {
                    SetListIndex(szRow, static_cast<int>(i));
                    break;
                }
            }
            break;
        }
    }
}

bool SettingFormLogic::LoadPage(const size_t szPage) {
    // A page loads once. Loading it again on a later visit would overwrite what the operator has
    // entered but not accepted. False tells the caller that nothing was loaded.
    if (szPage >= SETTING_PAGES || bPageLoaded[szPage]) {
        return false;
    }
    // Goes by the page number in the rows, so a page's controls need not stand together in the
    // table.
    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        if (SettingControls[i].ui8Page == szPage) {
            LoadRow(i);
        }
    }
    // Runs after the last row, because a rule may read several controls and gives its final answer
    // only when all of them hold the stored values.
    for (const SettingRule eRule : PostLoadRules(szPage)) {
        RunRule(eRule);
    }
    bPageLoaded[szPage] = true;
    return true;
}

// The reverse of LoadRow, without any comparison: the setter is called for unchanged values too.
// Texts are passed with their length.
void SettingFormLogic::StoreRow(const size_t szRow) {
    const SettingControl &c = SettingControls[szRow];
    const SettingValue &v = values[szRow];
    switch (c.kind) {
        case SetCtl::Check:
            store.SetBool(c.ui8Setting, v.bChecked);
            break;
        case SetCtl::Edit:
        case SetCtl::Language:
            // The language shares this path because its row is kept as text; row 0 stores an empty
            // text.
            store.SetText(c.ui8Setting, v.sText.data(), v.sText.size());
            break;
        case SetCtl::Memo:
            store.SetMOTD(v.sText.data(), v.sText.size());
            break;
        case SetCtl::Number:
        case SetCtl::List:
            // A number is written as held, without clamping, so a stored value outside the range
            // goes back unchanged unless the operator altered it.
            store.SetShort(c.ui8Setting, v.i16Value);
            break;
    }
}

void SettingFormLogic::StorePage(const size_t szPage) {
    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        if (SettingControls[i].ui8Page == szPage) {
            StoreRow(i);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Accept

bool SettingFormLogic::DiffBool(const char *sName, const size_t szIdx) const { return Checked(sName) != store.bBools[szIdx]; }

bool SettingFormLogic::DiffShort(const char *sName, const size_t szIdx) const { return Number(sName) != store.iShorts[szIdx]; }

bool SettingFormLogic::DiffText(const char *sName, const size_t szIdx) const {
    // Byte for byte, letter case counting; an empty setting equals only an empty edit.
    const std::string &sValue = Value(sName).sText;
    // No stored text and an empty edit are the same thing, so leaving an unset field alone flags
    // no rebuild.
    if (store.sTexts[szIdx] == nullptr) {
        return !sValue.empty();
    }
    return !SameBytes(sValue, store.sTexts[szIdx], store.ui16TextsLens[szIdx]);
}

bool SettingFormLogic::LanguageDiffers() const {
    const SettingValue &v = Value("ListBoxLanguageSelection");
    const char *sLang = store.sTexts[SETTXT_Language];
    if (sLang == nullptr) {
        // Without a stored language the built-in one is in force, so any row above 0 is a change.
        return v.i16Value > 0;
    }
    // With a language stored, row 0 always differs. For the other rows the names are compared with
    // letter case counting, unlike the search in LoadRow.
    return v.i16Value <= 0 || !SameBytes(v.sText, sLang, store.ui16TextsLens[SETTXT_Language]);
}

bool SettingFormLogic::MotdDiffers() const {
    const std::string &sMemo = Value("MOTD").sText;
    // Follows DiffText, but the message of the day has a field of its own in the store rather than
    // an index.
    if (store.sMOTD == nullptr) {
        return !sMemo.empty();
    }
    return !SameBytes(sMemo, store.sMOTD, store.ui16MOTDLen);
}

void SettingFormLogic::ApplySettings() {
    using B = SettingRebuild;
    // One flag for each rebuild, so a rebuild with several causes still runs once. Setting the
    // flags only gathers work; nothing is rebuilt until the new values are stored.
    bool bFlag[static_cast<size_t>(B::Count)] = {};
    auto flag = [&bFlag](const B eRebuild) { bFlag[static_cast<size_t>(eRebuild)] = true; };
    auto flagged = [&bFlag](const B eRebuild) { return bFlag[static_cast<size_t>(eRebuild)]; };
    // The hub-security nick and the nine texts that carry it.
    auto flagHubSecTexts = [&flag]() {
        for (const B e : { B::HubSec, B::MOTD, B::HubNameWelcome, B::RegOnlyMessage, B::ShareLimitMessage, B::SlotsLimitMessage,
                 B::HubSlotRatioMessage, B::MaxHubsLimitMessage, B::NoTagMessage, B::NickLimitMessage }) {
            flag(e);
        }
    };
    bool bBotNickChanged = false, bOpChatNickChanged = false;

    // A page never loaded holds no stored values; comparing it would report changes that nobody
    // made. The same test guards the blocks of the other pages below.
    if (bPageLoaded[2]) {
        if (DiffBool("HubBotIsHubSecCheck", SETBOOL_UseBotNickAsHubSec)) {
            flagHubSecTexts();
        }
        if (DiffText("HubBotNick", SETTXT_BotNick)) {
            flagHubSecTexts();
            flag(B::BotsSameNick);
            flag(B::Bot);
            bBotNickChanged = true;
            // The removal has to happen now, while the store still holds the old nick. True marks
            // the nick itself as going; the later rebuild then gets bNewNick.
            pPort->DisableBot(true);
        }
        // The bot is being switched off: it is removed but not flagged, since there is nothing to
        // rebuild. If the nick changed too, the bot was already removed above, and the flag
        // prevents a second call.
        if (!flagged(B::Bot) && !Checked("RegBotCheck") && store.bBools[SETBOOL_RegBot]) {
            pPort->DisableBot(true);
        }
        // The bot is being switched on. Its nick counts as new even when the text is the same,
        // because the bot was not registered before. There is nothing to disable first.
        if (!bBotNickChanged && Checked("RegBotCheck") && !store.bBools[SETBOOL_RegBot]) {
            flag(B::Bot);
            bBotNickChanged = true;
        }
        // Only description or e-mail changed, so the nick stays: DisableBot gets false, and so
        // does the rebuild, as bBotNickChanged is still false. The flag test keeps this from
        // running after a nick change or a switch-on.
        if (!flagged(B::Bot) && (DiffText("HubBotDescription", SETTXT_BotDescription) || DiffText("HubBotEmail", SETTXT_BotEmail))) {
            flag(B::Bot);
            pPort->DisableBot(false);
        }
    }

    if (bPageLoaded[3]) {
        if (DiffText("RedirectAddress", SETTXT_RedirectAddress)) {
            // The general redirect address also touches the limit messages and both ban addresses,
            // so these are flagged with it. Later blocks skip their own comparisons for whatever
            // is flagged here.
            for (const B e : { B::RedirectAddress, B::RegOnlyMessage, B::ShareLimitMessage, B::SlotsLimitMessage, B::HubSlotRatioMessage,
                     B::MaxHubsLimitMessage, B::NoTagMessage, B::TempBanRedirAddress, B::PermBanRedirAddress, B::NickLimitMessage }) {
                flag(e);
            }
        }
        if (LanguageDiffers()) {
            flag(B::Language);
            // The welcome line is rebuilt along with the language, even if name and topic stay the
            // same.
            flag(B::HubNameWelcome);
        }
        // The flag test saves comparisons when a bot nick or redirect change has already asked for
        // this message; setting the flag twice would do no harm.
        if (!flagged(B::RegOnlyMessage) && (DiffBool("RegisteredOnlyRedirCheck", SETBOOL_RegOnlyRedir) ||
                DiffText("RegisteredOnlyMessage", SETTXT_RegOnlyMessage) || DiffText("RegisteredOnlyRedirAddr", SETTXT_RegOnlyRedirAddress))) {
            flag(B::RegOnlyMessage);
        }
        // Flags the reading of the text files only when the option goes from off to on. Switching
        // it off is just stored.
        if (Checked("TextFilesCheck") && !store.bBools[SETBOOL_EnableTextFiles]) {
            flag(B::TextFiles);
        }
    }

    // Page 0 is always loaded.
    if (DiffText("HubName", SETTXT_HubName)) {
        flag(B::HubNameWelcome);
        flag(B::HubName);
    }
    // The topic needs the same two rebuilds as the name, so it is compared only if the name did
    // not change.
    if (!flagged(B::HubName) && DiffText("HubTopic", SETTXT_HubTopic)) {
        flag(B::HubNameWelcome);
        flag(B::HubName);
    }

    // Any of three differences is enough: the switch, the private-message option or the text
    // itself.
    if (bPageLoaded[1] && (DiffBool("DisableMOTDCheck", SETBOOL_DisableMOTD) || DiffBool("MotdInPmCheck", SETBOOL_MOTDAsPm) || MotdDiffers())) {
        flag(B::MOTD);
    }

    if (bPageLoaded[8]) {
        // The limit is a number with a unit, and changing either changes its meaning: 10 with
        // another unit is another limit. The minimum and the maximum have their own rebuilds but
        // share one message, so each flags that as well.
        if (DiffShort("UpDownShLimit", SETSHORT_MinShareLimit) || DiffShort("ShareUnits", SETSHORT_MinShareUnits)) {
            flag(B::MinShare);
            flag(B::ShareLimitMessage);
        }
        if (DiffShort("UpDownMaxShLimit", SETSHORT_MaxShareLimit) || DiffShort("MaxShareUnits", SETSHORT_MaxShareUnits)) {
            flag(B::MaxShare);
            flag(B::ShareLimitMessage);
        }
        // Reached without the flag only when both limits are unchanged; then the box, the text or
        // the address may still call for a new message.
        if (!flagged(B::ShareLimitMessage) && (DiffBool("MinShareRedirCheck", SETBOOL_ShareLimitRedir) ||
                DiffText("ShareLimitMessage", SETTXT_ShareLimitMessage) || DiffText("ShareLimitRedirAddr", SETTXT_ShareLimitRedirAddress))) {
            flag(B::ShareLimitMessage);
        }
    }

    if (bPageLoaded[9]) {
        // The limits are compared together with the message's text and address, since one rebuild
        // covers them all. The ratio and hub limits below follow the same pattern.
        if (!flagged(B::SlotsLimitMessage) && (DiffBool("MinMaxSlotsRedirCheck", SETBOOL_SlotsLimitRedir) ||
                DiffShort("UpDownMinSlots", SETSHORT_MinSlotsLimit) || DiffShort("UpDownMaxSlots", SETSHORT_MaxSlotsLimit) ||
                DiffText("MinSlotsCheckMessage", SETTXT_SlotsLimitMessage) || DiffText("MinMaxSlotsRedirAddr", SETTXT_SlotsLimitRedirAddress))) {
            flag(B::SlotsLimitMessage);
        }
        if (!flagged(B::HubSlotRatioMessage) && (DiffBool("HubSlotRatioRedirCheck", SETBOOL_HubSlotRatioRedir) ||
                DiffShort("UpDownHubsRatio", SETSHORT_HubSlotRatioHubs) || DiffShort("UpDownSlotsRatio", SETSHORT_HubSlotRatioSlots) ||
                DiffText("SlotRatioCheckMessage", SETTXT_HubSlotRatioMessage) ||
                DiffText("HubSlotRatioRedirAddr", SETTXT_HubSlotRatioRedirAddress))) {
            flag(B::HubSlotRatioMessage);
        }
        if (!flagged(B::MaxHubsLimitMessage) && (DiffBool("MaxHubsRedirCheck", SETBOOL_MaxHubsLimitRedir) ||
                DiffShort("UpDownMaxHubs", SETSHORT_MaxHubsLimit) || DiffText("HubCheckMessage", SETTXT_MaxHubsLimitMessage) ||
                DiffText("MaxHubsRedirAddr", SETTXT_MaxHubsLimitRedirAddress))) {
            flag(B::MaxHubsLimitMessage);
        }
    }

    if (bPageLoaded[6] && !flagged(B::NoTagMessage) && (DiffShort("NoTagAction", SETSHORT_NoTagOption) ||
            DiffText("NoTagCheckMessage", SETTXT_NoTagMessage) || DiffText("NoTagRedirAddr", SETTXT_NoTagRedirAddress))) {
        flag(B::NoTagMessage);
    }

    if (bPageLoaded[4]) {
        // The two Enable boxes of this page are not compared: their setters have no effect either.
        if (!flagged(B::TempBanRedirAddress) && DiffText("TempBanRedirAddr", SETTXT_TempBanRedirAddress)) {
            flag(B::TempBanRedirAddress);
        }
        if (!flagged(B::PermBanRedirAddress) && DiffText("BanRedirAddr", SETTXT_PermBanRedirAddress)) {
            flag(B::PermBanRedirAddress);
        }
    }

    // The second half of page 8. It shares the page with the share limits but has a rebuild of its
    // own.
    if (bPageLoaded[8] && !flagged(B::NickLimitMessage) && (DiffBool("NickLimitsRedirCheck", SETBOOL_NickLimitRedir) ||
            DiffShort("UpDownMinNickLen", SETSHORT_MinNickLen) || DiffShort("UpDownMaxNickLen", SETSHORT_MaxNickLen) ||
            DiffText("NickLimitsMessage", SETTXT_NickLimitMessage) || DiffText("NickLimitsRedirAddr", SETTXT_NickLimitRedirAddress))) {
        flag(B::NickLimitMessage);
    }

    if (DiffText("HubPorts", SETTXT_TCPPorts)) {
        flag(B::TCPPorts);
    }
    if (DiffText("UdpPort", SETTXT_UDPPort)) {
        flag(B::UDPPort);
    }

    if (bPageLoaded[2]) {
        // The shared-nick check depends on which bots are registered and on their nicks. A change
        // of the hub bot's nick has flagged it already, so the two registration boxes and the
        // other nick are left to compare.
        if (!flagged(B::BotsSameNick) && (DiffBool("RegBotCheck", SETBOOL_RegBot) || DiffBool("RegOpChatBotCheck", SETBOOL_RegOpChat) ||
                DiffText("OpChatNick", SETTXT_OpChatNick))) {
            flag(B::BotsSameNick);
        }
        // From here the steps mirror those for the hub bot: a new nick, switched off, switched on,
        // then description or e-mail alone. As above, the old registration has to go before the
        // store is overwritten.
        if (DiffText("OpChatNick", SETTXT_OpChatNick)) {
            flag(B::OpChat);
            bOpChatNickChanged = true;
            pPort->DisableOpChat(true);
        }
        // Switched off without a nick change: removed now, with no rebuild flagged.
        if (!flagged(B::OpChat) && !Checked("RegOpChatBotCheck") && store.bBools[SETBOOL_RegOpChat]) {
            pPort->DisableOpChat(true);
        }
        if (!bOpChatNickChanged && Checked("RegOpChatBotCheck") && !store.bBools[SETBOOL_RegOpChat]) {
            flag(B::OpChat);
            bOpChatNickChanged = true;
        }
        // Keeps the nick: both DisableOpChat and the later rebuild are told that it is not new.
        if (!flagged(B::OpChat) && (DiffText("OpChatDescription", SETTXT_OpChatDescription) ||
                DiffText("OpChatEmail", SETTXT_OpChatEmail))) {
            flag(B::OpChat);
            pPort->DisableOpChat(false);
        }
    }

    if (bPageLoaded[5]) {
        // Flags a change in either direction, unlike the text files, so switching off also reaches
        // the rebuild.
        if (DiffBool("EnableSysTrayCheck", SETBOOL_EnableTrayIcon)) {
            flag(B::TrayIcon);
        }
        if (DiffBool("ScriptingCheck", SETBOOL_EnableScripting)) {
            flag(B::Scripting);
        }
    }

    if (DiffBool("AutoRegisterCheck", SETBOOL_AutoRegister)) {
        flag(B::AutoReg);
    }

    // The lock is held for the whole writing phase and released before the rebuilds start, so that
    // they run with every loaded page stored and not with a mix of old and new values.
    store.bUpdateLocked = true;
    for (size_t p = 0; p < SETTING_PAGES; p++) {
        // Storing a page that was never loaded would overwrite its settings with values that did
        // not come from the store.
        if (bPageLoaded[p]) {
            StorePage(p);
        }
    }
    store.bUpdateLocked = false;

    // Rebuilds run in the order of the enum, whatever the order in which they were flagged, so
    // moving an enumerator changes the order of execution here.
    for (size_t i = 0; i < static_cast<size_t>(B::Count); i++) {
        if (!bFlag[i]) {
            continue;
        }
        const B eRebuild = static_cast<B>(i);
        // Only the two bots have a nick to report, each with its own flag; the other rebuilds get
        // false. After a change of the hub bot's description alone, Bot runs with false; after a
        // new nick it runs with true.
        pPort->Rebuild(eRebuild, eRebuild == B::Bot ? bBotNickChanged : eRebuild == B::OpChat ? bOpChatNickChanged : false);
    }
}
