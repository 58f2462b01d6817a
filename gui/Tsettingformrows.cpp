/*
 * Describes a thirteen-page settings form as constant tables: which named control sits on which
 * page, which setting it maps to, what limits it carries and which text ids label it. Small
 * constexpr builders fill the control rows, so fields that a kind of control doesn't use get the
 * same neutral values. Page numbers tie the tables together, as positions in SettingPages, while
 * SetItems leads from a list row to its choices. Two lookups resolve those choices, and a third
 * turns a control name into a row position. The data is constant, so the lookups can run in any
 * order.
 */
#include "gui/Tsettingformrows.h"

#include <cstring>
#include <iterator>

namespace {

// The builder takes just the parts that differ between check boxes and fixes the rest. The idx
// value is a SETBOOL_ number, which has meaning only together with SetKind::Bool, because text and
// number settings use the same field for their own numbering. Being constexpr, the builder lets
// rows be worked out at compile time.
constexpr SettingControl Check(uint8_t p, uint8_t idx, const char *name, uint16_t caption) {
    // Values are matched to the struct by position, so a field added to or moved in SettingControl
    // must be changed in each builder here. Two neighbouring fields of the same type could
    // otherwise swap without a compile error. The check box has its own caption, hence the text id
    // before NO_TEXT, which fills the hint slot.
    return { p, SetCtl::Check, SetKind::Bool, idx, name, nullptr, 0, 0, 0, SetFilter::None, caption, NO_TEXT, nullptr,
        SetItems::None };
}
// Builds a single-line text row whose idx is a SETTXT_ number. The hint can come from a text id or
// from the literal fixedHint, which defaults to nullptr so that most rows can leave it out.
// UdpPort is the one row that gives a literal, "0 = Disabled", and it passes NO_TEXT as the id, so
// no row sets both.
constexpr SettingControl Edit(uint8_t p, uint8_t idx, const char *name, uint16_t maxLen, SetFilter filter, uint16_t hint,
    const char *fixedHint = nullptr) {
    // Caption is NO_TEXT because the heading of such a field lives in SettingCaptions: for the
    // HubName edit it is the group box HubNameBox with LAN_HubName. The low and high bounds stay 0
    // even for numeric text like UdpPort, so they must not be read as a range of 0 to 0 on a Text
    // row.
    return { p, SetCtl::Edit, SetKind::Text, idx, name, nullptr, 0, 0, maxLen, filter, NO_TEXT, hint, fixedHint,
        SetItems::None };
}
// There is no idx parameter, since the MOTD has a kind of its own instead of a place among the
// numbered text settings. The length is a uint16_t, so the 64000 used for the MOTD fits below the
// limit of 65535, while 70000 would be converted at the call to 4464.
constexpr SettingControl Memo(uint8_t p, const char *name, uint16_t maxLen, SetFilter filter) {
    // The 0 after SetKind::Motd is a filler and not a setting number. Code that handles rows by
    // idx has to look at the kind first, or it could take this row for whichever setting has
    // number 0 in another group.
    return { p, SetCtl::Memo, SetKind::Motd, 0, name, nullptr, 0, 0, maxLen, filter, NO_TEXT, NO_TEXT, nullptr,
        SetItems::None };
}
// One setting is spread over two controls here: name is the up-down control and edit is the text
// box beside it, as in "UpDownTempBanTime" with "TempBanTime". Both names are kept in the row so
// that SettingControlIndex can find it from either one. Swapping them still compiles, as both are
// plain strings.
constexpr SettingControl Number(uint8_t p, uint8_t idx, const char *name, const char *edit, int16_t lo, int16_t hi,
    uint16_t maxLen, uint16_t hint) {
    // The bounds are int16_t, which makes 32767 the largest usable high value. A bigger number is
    // converted when the builder is called, before the braces could reject it: 40000 would
    // typically end up as -25536. maxLen is a separate count of characters given by hand, for
    // example 4 for a range of 0 to 9999, and it doesn't follow a change of hi.
    return { p, SetCtl::Number, SetKind::Short, idx, name, edit, lo, hi, maxLen, SetFilter::NumberOnly, NO_TEXT, hint,
        nullptr, SetItems::None };
}
// Builds a row for a choice from a fixed set. The row names the set through SetItems and doesn't
// hold the texts, so many rows can share one array: the flood action rows on pages 10, 11 and 12
// use the same seven entries.
constexpr SettingControl List(uint8_t p, uint8_t idx, const char *name, SetItems items, uint16_t hint) {
    // The zeros for low and high don't describe the valid range of a list. The number of choices
    // comes from SettingListItemCount, so a flood action list has positions 0 to 6 and a share
    // unit list has 0 to 4.
    return { p, SetCtl::List, SetKind::Short, idx, name, nullptr, 0, 0, 0, SetFilter::None, NO_TEXT, hint, nullptr,
        items };
}
// The language choice has its own builder because it is stored as text under SETTXT_Language,
// unlike the other lists, which are stored as a short. Code that treats it like a List row would
// look in the wrong group of settings.
constexpr SettingControl Language(uint8_t p, const char *name) {
    // SetItems::Language has no array in this table code. SettingListItems returns nullptr with a
    // count of 0 for it, so the entries have to be supplied by whoever fills the control, and a
    // count of 0 must not be taken as a broken row.
    return { p, SetCtl::Language, SetKind::Text, SETTXT_Language, name, nullptr, 0, 0, 0, SetFilter::None, NO_TEXT,
        NO_TEXT, nullptr, SetItems::Language };
}

// The lookup hands out this array as it is, so an entry is identified by its position alone: 0 is
// LAN_Disabled, 3 is LAN_Disconnect and 6 is LAN_PermBan. Inserting an entry in the middle moves
// the ones after it, and a number that stood for one action would then show the caption of
// another. The same rule holds for the other item arrays below.
constexpr uint16_t FloodActionItems[] = { LAN_Disabled, LAN_Ignore, LAN_Warn, LAN_Disconnect, LAN_Kick, LAN_TempBan,
    LAN_PermBan };
// The two bans stand in the opposite order to FloodActionItems. Position 1 is the permanent ban
// and position 2 the temporary one, whereas the flood list has the temporary ban at 5 and the
// permanent one at 6. Sorting them to look alike would swap their meaning by position.
constexpr uint16_t BruteForceItems[] = { LAN_Disabled, LAN_PermBan, LAN_TempBan };
// These are the last four flood actions without the first three, so positions differ by 3:
// LAN_Kick is 1 here and 4 in FloodActionItems. A number taken from one list can't be used in the
// other without that shift. There is no LAN_Disabled entry, so position 0 is already an action.
constexpr uint16_t WarnActionItems[] = { LAN_Disconnect, LAN_Kick, LAN_TempBan, LAN_PermBan };
// The global chat list has its own actions and shares just LAN_Disabled at position 0 with the
// flood list. Position 1 locks the chat according to its text id, while position 1 in
// FloodActionItems is LAN_Ignore, so the two sets can't be exchanged on a row.
constexpr uint16_t GlobalMainChatItems[] = { LAN_Disabled, LAN_LockChat, LAN_OnlyToOPsWithIP };
// Three choices at positions 0 to 2, used by the FullMyINFO2Option row on page 6. Position 0 is
// LAN_ToAllUsers, so a zero value here corresponds to the widest choice and not to a switched-off
// state; LAN_DontSend is at 2.
constexpr uint16_t FullMyINFOItems[] = { LAN_ToAllUsers, LAN_OnlyAllowedProfiles, LAN_DontSend };
// Position 0 is LAN_Accept, 1 is LAN_Reject and 2 is LAN_Redirect. The message and redirect
// address that go with this choice are separate Edit rows on page 6, NoTagCheckMessage and
// NoTagRedirAddr, and nothing in the table links them to the list.
constexpr uint16_t NoTagItems[] = { LAN_Accept, LAN_Reject, LAN_Redirect };

} // namespace

// The first argument of a row is its page, a position in SettingPages, and rows are kept together
// by page. The array has a fixed bound: too many rows fail to compile, but too few compile and
// leave empty entries at the end. SettingControlIndex passes sName to strcmp without a null check,
// so SETTING_CONTROLS must change together with the rows. Row positions are what that lookup
// returns, so inserting a row moves the positions of the rows after it. Control names must match
// the form's spelling exactly, including case, as in "chatMaxLen".
const SettingControl SettingControls[SETTING_CONTROLS] = {
    // Page 0, GeneralSettings
    Check(0, SETBOOL_AntiMoGlo, "AntiMoGloCheck", LAN_AntiMoGLODescription),
    Check(0, SETBOOL_ResolveToIp, "ResolveIPCheck", LAN_ResolveToIP),
    Check(0, SETBOOL_BindOnlySingleIp, "BindOnlyOnGivenAddrCheck", LAN_ListenOnlyOnIP),
    Check(0, SETBOOL_AutoRegister, "AutoRegisterCheck", LAN_AutoReg),
    Edit(0, SETTXT_HubName, "HubName", 256, SetFilter::NoPipe, NO_TEXT),
    Edit(0, SETTXT_HubTopic, "HubTopic", 256, SetFilter::NoPipe, NO_TEXT),
    Edit(0, SETTXT_HubDescription, "HubDescription", 256, SetFilter::NoPipe, NO_TEXT),
    Edit(0, SETTXT_HubAddress, "HubAddress", 256, SetFilter::NoPipe, NO_TEXT),
    Edit(0, SETTXT_TCPPorts, "HubPorts", 64, SetFilter::HubPorts, NO_TEXT),
    Edit(0, SETTXT_UDPPort, "UdpPort", 5, SetFilter::NumberOnly, NO_TEXT, "0 = Disabled"),
    Edit(0, SETTXT_AdminNick, "Admin", 64, SetFilter::NoPipeNoDollar, NO_TEXT),
    Edit(0, SETTXT_RegisterServers, "RegServer", 1024, SetFilter::None, NO_TEXT),
    // Page 1, GeneralMOTDSettings
    Memo(1, "MOTD", 64000, SetFilter::NoPipe),
    Check(1, SETBOOL_MOTDAsPm, "MotdInPmCheck", LAN_SendMOTDinPM),
    Check(1, SETBOOL_DisableMOTD, "DisableMOTDCheck", LAN_DisableMOTD),
    // Page 2, GeneralDefaultBotsSettings
    Check(2, SETBOOL_UseBotNickAsHubSec, "HubBotIsHubSecCheck", LAN_UseAsAlias),
    Check(2, SETBOOL_RegBot, "RegBotCheck", LAN_EnableAndRegBotOnHub),
    Check(2, SETBOOL_RegOpChat, "RegOpChatBotCheck", LAN_EnableAndRegBotOnHub),
    Edit(2, SETTXT_BotNick, "HubBotNick", 64, SetFilter::NoPipeNoDollarNoSpace, NO_TEXT),
    Edit(2, SETTXT_BotDescription, "HubBotDescription", 64, SetFilter::NoPipeNoDollar, NO_TEXT),
    Edit(2, SETTXT_BotEmail, "HubBotEmail", 64, SetFilter::NoPipeNoDollar, NO_TEXT),
    Edit(2, SETTXT_OpChatNick, "OpChatNick", 64, SetFilter::NoPipeNoDollarNoSpace, NO_TEXT),
    Edit(2, SETTXT_OpChatDescription, "OpChatDescription", 64, SetFilter::NoPipeNoDollar, NO_TEXT),
    Edit(2, SETTXT_OpChatEmail, "OpChatEmail", 64, SetFilter::NoPipeNoDollar, NO_TEXT),
    // Page 3, GeneralMoreSettings
    Language(3, "ListBoxLanguageSelection"),
    Check(3, SETBOOL_EnableTextFiles, "TextFilesCheck", LAN_EnableTextFiles),
    Check(3, SETBOOL_SendTextFilesAsPm, "TextFilesInPmCheck", LAN_TextFilesPm),
    Check(3, SETBOOL_RedirectAll, "RedirectAllCheck", LAN_RedirectAllConn),
    Check(3, SETBOOL_RedirectWhenHubFull, "RedirectWhenFullCheck", LAN_RedirectFull),
    Check(3, SETBOOL_RegOnly, "RegisteredUserOnlyCheck", LAN_AllowOnlyRegs),
    Check(3, SETBOOL_RegOnlyRedir, "RegisteredOnlyRedirCheck", LAN_EnableWithArrow),
    Number(3, SETSHORT_MaxUsers, "MaxNoClients", "EditMaxNoClients", 1, 32767, 5, NO_TEXT),
    Number(3, SETSHORT_DefaultTempBanTime, "UpDownTempBanTime", "TempBanTime", 0, 32767, 5, NO_TEXT),
    Edit(3, SETTXT_HubOwnerEmail, "HubOwnerEmail", 64, SetFilter::NoPipe, NO_TEXT),
    Edit(3, SETTXT_RedirectAddress, "RedirectAddress", 256, SetFilter::NoPipe, NO_TEXT),
    Edit(3, SETTXT_RegOnlyMessage, "RegisteredOnlyMessage", 256, SetFilter::NoPipe, NO_TEXT),
    Edit(3, SETTXT_RegOnlyRedirAddress, "RegisteredOnlyRedirAddr", 256, SetFilter::NoPipe, LAN_RedirectHint),
    // Page 4, GeneralBanHandlingSettings
    Check(4, SETBOOL_BanMessageShowIp, "ShowBanMsgIPCheck", LAN_ShowBannedIP),
    Check(4, SETBOOL_BanMessageShowRange, "ShowBanMsgRangeCheck", LAN_ShowBannedRange),
    Check(4, SETBOOL_BanMessageShowNick, "ShowBanMsgNickCheck", LAN_ShowBannedNick),
    Check(4, SETBOOL_BanMessageShowReason, "ShowBanMsgReasonCheck", LAN_ShowReason),
    Check(4, SETBOOL_BanMessageShowBy, "ShowBanMsgByCheck", LAN_ShowWho),
    Check(4, SETBOOL_TempBanRedir, "TempBanRedirCheck", LAN_EnableWithArrow),
    Check(4, SETBOOL_PermBanRedir, "BanRedirCheck", LAN_EnableWithArrow),
    Edit(4, SETTXT_MessageToAddToBanMessage, "AddBanMsg", 256, SetFilter::NoPipe, NO_TEXT),
    Edit(4, SETTXT_TempBanRedirAddress, "TempBanRedirAddr", 256, SetFilter::NoPipe, LAN_RedirectHint),
    Edit(4, SETTXT_PermBanRedirAddress, "BanRedirAddr", 256, SetFilter::NoPipe, LAN_RedirectHint),
    // Page 5, AdvancedSettings
    Check(5, SETBOOL_AutoStart, "HubAutoStartCheck", LAN_HubAutoStart),
    Check(5, SETBOOL_CheckNewReleases, "LookForNewQuivanReleasesCheck", LAN_CheckStartupNewVersion),
    Check(5, SETBOOL_EnableTrayIcon, "EnableSysTrayCheck", LAN_EnableTray),
    Check(5, SETBOOL_StartMinimized, "MinimizeOnStartupCheck", LAN_MinimizeOnStartup),
    Check(5, SETBOOL_ReplyToHubCommandsAsPm, "Reply2HubCommandToPMCheck", LAN_ReplyHubCmdsPm),
    Check(5, SETBOOL_EnableScripting, "ScriptingCheck", LAN_EnableScripting),
    Check(5, SETBOOL_StopScriptOnError, "StopScriptErrorCheck", LAN_StopScriptError),
    Check(5, SETBOOL_PopupScriptsWindow, "PopupScriptWindowCheck", LAN_PopupScriptsWindow),
    Check(5, SETBOOL_FilterKickMessages, "FilterKicksCheck", LAN_FilterKicks),
    Check(5, SETBOOL_SendKickMessagesToOps, "FilteredKicks2OpsCheck", LAN_FilteredKicksToOPs),
    Check(5, SETBOOL_SendStatusMessages, "SendStatusCheck", LAN_SendStatus),
    Check(5, SETBOOL_SendStatusMessagesAsPm, "StatusInPmCheck", LAN_SendStatusPm),
    Check(5, SETBOOL_ReportPingers, "ReportPingersCheck", LAN_ReportPingers),
    Check(5, SETBOOL_DontAllowPingers, "DisallowPingersCheck", LAN_DisallowPingers),
    Check(5, SETBOOL_LogScriptErrors, "LogScriptErrorsCheck", LAN_LogScriptErrors),
    Edit(5, SETTXT_ChatCommandsPrefixes, "CmdPrefix", 5, SetFilter::CmdPrefix, NO_TEXT),
    // Page 6, AdvancedMyINFOProcessingSettings
    Check(6, SETBOOL_StripDescription, "StripDescriptionCheck", LAN_StripDescr),
    Check(6, SETBOOL_StripTag, "StripTagCheck", LAN_StripTag),
    Check(6, SETBOOL_StripConnection, "StripConnectionCheck", LAN_StripConn),
    Check(6, SETBOOL_StripEmail, "StripEmailCheck", LAN_StripMail),
    Check(6, SETBOOL_ModeToMyINFO, "Mode2MyINFOCheck", LAN_ModeToMyINFO),
    Check(6, SETBOOL_ModeToDescription, "Mode2DescrCheck", LAN_ModeToDescr),
    Check(6, SETBOOL_ReportSuspiciousTag, "SuspiciousTagReportCheck", LAN_ReportBadTags),
    Check(6, SETBOOL_AcceptUnknownTag, "AcceptUnknownTagCheck", LAN_AcceptUnknownTag),
    List(6, SETSHORT_FullMyINFOOption, "FullMyINFO2Option", SetItems::FullMyINFO, LAN_MyINFOToHint),
    List(6, SETSHORT_NoTagOption, "NoTagAction", SetItems::NoTag, NO_TEXT),
    Number(6, SETSHORT_MyINFODelay, "UpDownMyinfoDelay", "MyinfoDelay", 0, 999, 5, NO_TEXT),
    Edit(6, SETTXT_NoTagMessage, "NoTagCheckMessage", 256, SetFilter::NoPipe, NO_TEXT),
    Edit(6, SETTXT_NoTagRedirAddress, "NoTagRedirAddr", 256, SetFilter::NoPipe, LAN_RedirectHint),
    // Page 7, AdvancedSecuritySettings
    Check(7, SETBOOL_KeepSlowUsers, "KeepSlowCheck", LAN_KeepSlow),
    Check(7, SETBOOL_SendUserIP2ToUserOnLogin, "UseUserIPCheck", LAN_UseUserIP),
    Check(7, SETBOOL_CheckIpInCommands, "CheckIPCheck", LAN_CheckIP),
    Check(7, SETBOOL_Report3xBadPass, "Report3xBadPassCheck", LAN_ReportBadPass),
    Check(7, SETBOOL_AdvancedPassProtection, "AdvancedPassProtectionCheck", LAN_AdvPassProtect),
    List(7, SETSHORT_BruteForcePassProtectBanType, "BruteForcePassProtectAction", SetItems::BruteForce, NO_TEXT),
    Number(7, SETSHORT_BruteForcePassProtectTempBanTime, "UpDownBfPassProtTime", "BfPassProtTime", 1, 512, 0, NO_TEXT),
    // Page 8, RulesSettings
    Check(8, SETBOOL_NickLimitRedir, "NickLimitsRedirCheck", LAN_Redirect),
    Check(8, SETBOOL_ShareLimitRedir, "MinShareRedirCheck", LAN_Redirect),
    List(8, SETSHORT_MinShareUnits, "ShareUnits", SetItems::ShareUnits, NO_TEXT),
    List(8, SETSHORT_MaxShareUnits, "MaxShareUnits", SetItems::ShareUnits, NO_TEXT),
    Number(8, SETSHORT_MinNickLen, "UpDownMinNickLen", "MinNickLength", 0, 64, 2, LAN_ZeroUnlimited),
    Number(8, SETSHORT_MaxNickLen, "UpDownMaxNickLen", "MaxNickLength", 0, 64, 2, LAN_ZeroUnlimited),
    Number(8, SETSHORT_MinShareLimit, "UpDownShLimit", "ShLimit", 0, 9999, 4, LAN_ZeroUnlimited),
    Number(8, SETSHORT_MaxShareLimit, "UpDownMaxShLimit", "MaxShLimit", 0, 9999, 4, LAN_ZeroUnlimited),
    Edit(8, SETTXT_NickLimitMessage, "NickLimitsMessage", 256, SetFilter::NoPipe, LAN_NickLimitMessageHint),
    Edit(8, SETTXT_NickLimitRedirAddress, "NickLimitsRedirAddr", 256, SetFilter::NoPipe, LAN_RedirectHint),
    Edit(8, SETTXT_ShareLimitMessage, "ShareLimitMessage", 256, SetFilter::NoPipe, LAN_ShareLimitMessageHint),
    Edit(8, SETTXT_ShareLimitRedirAddress, "ShareLimitRedirAddr", 256, SetFilter::NoPipe, LAN_RedirectHint),
    // Page 9, RulesMoreSettings
    Check(9, SETBOOL_MaxHubsLimitRedir, "MaxHubsRedirCheck", LAN_Redirect),
    Check(9, SETBOOL_SlotsLimitRedir, "MinMaxSlotsRedirCheck", LAN_Redirect),
    Check(9, SETBOOL_HubSlotRatioRedir, "HubSlotRatioRedirCheck", LAN_Redirect),
    Number(9, SETSHORT_MaxHubsLimit, "UpDownMaxHubs", "MaxHubs", 0, 1000, 2, LAN_ZeroUnlimited),
    Number(9, SETSHORT_MinSlotsLimit, "UpDownMinSlots", "MinSlots", 0, 100, 2, LAN_ZeroUnlimited),
    Number(9, SETSHORT_MaxSlotsLimit, "UpDownMaxSlots", "MaxSlots", 0, 1000, 2, LAN_ZeroUnlimited),
    Number(9, SETSHORT_HubSlotRatioHubs, "UpDownHubsRatio", "MinHubsRatio", 0, 1000, 2, LAN_ZeroUnlimited),
    Number(9, SETSHORT_HubSlotRatioSlots, "UpDownSlotsRatio", "MinSlotsRatio", 0, 1000, 2, LAN_ZeroUnlimited),
    Edit(9, SETTXT_MaxHubsLimitMessage, "HubCheckMessage", 256, SetFilter::NoPipe, LAN_HubLimitMessageHint),
    Edit(9, SETTXT_MaxHubsLimitRedirAddress, "MaxHubsRedirAddr", 256, SetFilter::NoPipe, LAN_RedirectHint),
    Edit(9, SETTXT_SlotsLimitMessage, "MinSlotsCheckMessage", 256, SetFilter::NoPipe, LAN_SlotLimitMessageHint),
    Edit(9, SETTXT_SlotsLimitRedirAddress, "MinMaxSlotsRedirAddr", 256, SetFilter::NoPipe, LAN_RedirectHint),
    Edit(9, SETTXT_HubSlotRatioMessage, "SlotRatioCheckMessage", 256, SetFilter::NoPipe, LAN_HubSlotRatioMessageHint),
    Edit(9, SETTXT_HubSlotRatioRedirAddress, "HubSlotRatioRedirAddr", 256, SetFilter::NoPipe, LAN_RedirectHint),
    // Page 10, DefloodSettings
    Check(10, SETBOOL_DefloodReport, "DefloodReportCheck", LAN_ReportFlood),
    List(10, SETSHORT_GlobalMainChatAction, "GlobalMainChatAction", SetItems::GlobalMainChat, NO_TEXT),
    List(10, SETSHORT_MainChatAction, "MainChatAction", SetItems::FloodActions, NO_TEXT),
    List(10, SETSHORT_SameMainChatAction, "SameMainChatAction", SetItems::FloodActions, NO_TEXT),
    List(10, SETSHORT_SameMultiMainChatAction, "SameMultiMainChatAction", SetItems::FloodActions, NO_TEXT),
    List(10, SETSHORT_MainChatAction2, "MainChatAction2", SetItems::FloodActions, NO_TEXT),
    List(10, SETSHORT_CTMAction, "CTMAction", SetItems::FloodActions, NO_TEXT),
    List(10, SETSHORT_CTMAction2, "CTMAction2", SetItems::FloodActions, NO_TEXT),
    List(10, SETSHORT_RCTMAction, "RCTMAction", SetItems::FloodActions, NO_TEXT),
    List(10, SETSHORT_RCTMAction2, "RCTMAction2", SetItems::FloodActions, NO_TEXT),
    Number(10, SETSHORT_GlobalMainChatMessages, "GlobalUpDownMainChatMess", "GlobalMainChatMess", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_GlobalMainChatTime, "GlobalUpDownMainChatTime", "GlobalMainChatTime", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_GlobalMainChatTimeOut, "GlobalUpDownMainChatStopTime", "GlobalMainChatStopTime", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_MainChatMessages, "UpDownMainChatMess", "MainChatMess", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_MainChatTime, "UpDownMainChatTime", "MainChatTime", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_SameMainChatMessages, "UpDownSameMainChatMess", "SameMainChatMess", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_SameMainChatTime, "UpDownSameMainChatTime", "SameMainChatTime", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_SameMultiMainChatMessages, "UpDownSameMultiMainChatMess", "SameMultiMainChatMess", 2, 999, 5, NO_TEXT),
    Number(10, SETSHORT_SameMultiMainChatLines, "UpDownSameMultiMainChatLines", "SameMultiMainChatLines", 2, 999, 5, NO_TEXT),
    Number(10, SETSHORT_MaxChatLen, "UdChatMaxLen", "chatMaxLen", 0, 32767, 5, NO_TEXT),
    Number(10, SETSHORT_MaxChatLines, "UdChatMaxLines", "chatMaxLines", 0, 32767, 5, NO_TEXT),
    Number(10, SETSHORT_DefloodTempBanTime, "UpDownDefloodTempBanTime", "DefloodTempBanTime", 1, 10000, 5, NO_TEXT),
    Number(10, SETSHORT_MaxSimultaneousLogins, "UpDownMaxUsersLogins", "MaxUsersLogins", 1, 500, 5, NO_TEXT),
    Number(10, SETSHORT_MainChatMessages2, "UpDownMainChatMess2", "MainChatMess2", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_MainChatTime2, "UpDownMainChatTime2", "MainChatTime2", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_CTMMessages, "UpDownCTMMess", "CTMMess", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_CTMTime, "UpDownCTMTime", "CTMTime", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_CTMMessages2, "UpDownCTMMess2", "CTMMess2", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_CTMTime2, "UpDownCTMTime2", "CTMTime2", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_RCTMMessages, "UpDownRCTMMess", "RCTMMess", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_RCTMTime, "UpDownRCTMTime", "RCTMTime", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_RCTMMessages2, "UpDownRCTMMess2", "RCTMMess2", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_RCTMTime2, "UpDownRCTMTime2", "RCTMTime2", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_MaxCTMLen, "UpDownCTMMaxLength", "CTMMaxLength", 1, 512, 5, NO_TEXT),
    Number(10, SETSHORT_MaxRCTMLen, "UpDownRCTMMaxLength", "RCTMMaxLength", 1, 512, 5, NO_TEXT),
    Number(10, SETSHORT_ChatIntervalMessages, "UpDownChatIntervalMess", "ChatIntervalMess", 1, 29999, 5, NO_TEXT),
    Number(10, SETSHORT_ChatIntervalTime, "UpDownChatIntervalTime", "ChatIntervalTime", 1, 29999, 5, NO_TEXT),
    // Page 11, DefloodMoreSettings
    List(11, SETSHORT_PmAction, "PMAction", SetItems::FloodActions, NO_TEXT),
    List(11, SETSHORT_SamePmAction, "SamePMAction", SetItems::FloodActions, NO_TEXT),
    List(11, SETSHORT_SameMultiPmAction, "SameMultiPMAction", SetItems::FloodActions, NO_TEXT),
    List(11, SETSHORT_PmAction2, "PMAction2", SetItems::FloodActions, NO_TEXT),
    List(11, SETSHORT_MaxDownAction, "MaxDownAction", SetItems::FloodActions, NO_TEXT),
    List(11, SETSHORT_MaxDownAction2, "MaxDownAction2", SetItems::FloodActions, NO_TEXT),
    List(11, SETSHORT_DefloodWarningAction, "WarnAction", SetItems::WarnAction, NO_TEXT),
    Number(11, SETSHORT_PmMessages, "UpDownPMMess", "PMMess", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_PmTime, "UpDownPMTime", "PMTime", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_SamePmMessages, "UpDownSamePMMess", "SamePMMess", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_SamePmTime, "UpDownSamePMTime", "SamePMTime", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_SameMultiPmMessages, "UpDownSameMultiPMMess", "SameMultiPMMess", 2, 999, 5, NO_TEXT),
    Number(11, SETSHORT_SameMultiPmLines, "UpDownSameMultiPMLines", "SameMultiPMLines", 2, 999, 5, NO_TEXT),
    Number(11, SETSHORT_MaxPmCountToUser, "UpDownMaxPmToUser", "MaxPmToUser", 0, 1000, 5, NO_TEXT),
    Number(11, SETSHORT_MaxPmLen, "UdPmMaxLen", "pmMaxLen", 0, 32767, 5, NO_TEXT),
    Number(11, SETSHORT_MaxPmLines, "UdPmMaxLines", "pmMaxLines", 0, 32767, 5, NO_TEXT),
    Number(11, SETSHORT_PmMessages2, "UpDownPMMess2", "PMMess2", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_PmTime2, "UpDownPMTime2", "PMTime2", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_MaxDownKb, "UpDownMaxDownkB", "MaxDownkB", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_MaxDownTime, "UpDownMaxDownTime", "MaxDownTime", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_MaxDownKb2, "UpDownMaxDownkB2", "MaxDownkB2", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_MaxDownTime2, "UpDownMaxDownTime2", "MaxDownTime2", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_PMIntervalMessages, "UpDownPMIntervalMess", "PMIntervalMess", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_PMIntervalTime, "UpDownPMIntervalTime", "PMIntervalTime", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_DefloodWarningCount, "UpDownWarningCount", "WarningCount", 1, 29999, 5, NO_TEXT),
    Number(11, SETSHORT_NewConnectionsCount, "UpDownNewConnsCount", "NewConnsCount", 1, 999, 5, NO_TEXT),
    Number(11, SETSHORT_NewConnectionsTime, "UpDownNewConnsTime", "NewConnsTime", 1, 999, 5, NO_TEXT),
    Number(11, SETSHORT_MaxConnSameIP, "UpDownMaxConnsCount", "MaxConnsCount", 1, 256, 5, NO_TEXT),
    Number(11, SETSHORT_MinReConnTime, "UpDownReConnTimeMin", "ReConnTimeMin", 1, 256, 5, NO_TEXT),
    // Page 12, DefloodMoreMoreSettings
    List(12, SETSHORT_SearchAction, "SearchAction", SetItems::FloodActions, NO_TEXT),
    List(12, SETSHORT_SameSearchAction, "SameSearchsAction", SetItems::FloodActions, NO_TEXT),
    List(12, SETSHORT_GetNickListAction, "GetNickListAction", SetItems::FloodActions, NO_TEXT),
    List(12, SETSHORT_MyINFOAction, "MyINFOAction", SetItems::FloodActions, NO_TEXT),
    List(12, SETSHORT_SearchAction2, "SearchAction2", SetItems::FloodActions, NO_TEXT),
    List(12, SETSHORT_MyINFOAction2, "MyINFOAction2", SetItems::FloodActions, NO_TEXT),
    List(12, SETSHORT_SRAction, "SRAction", SetItems::FloodActions, NO_TEXT),
    List(12, SETSHORT_SRAction2, "SRAction2", SetItems::FloodActions, NO_TEXT),
    Number(12, SETSHORT_SearchMessages, "UpDownSearchMess", "SearchMess", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_SearchTime, "UpDownSearchTime", "SearchTime", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_SameSearchMessages, "UpDownSameSearchsCount", "SameSearchsCount", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_SameSearchTime, "UpDownSameSearchsTime", "SameSearchsTime", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_GetNickListMessages, "UpDownGetNickListMess", "GetNickListMess", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_GetNickListTime, "UpDownGetNickListTime", "GetNickListTime", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_MyINFOMessages, "UpDownMyINFOMess", "MyINFOMess", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_MyINFOTime, "UpDownMyINFOTime", "MyINFOTime", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_MinSearchLen, "UpDownSearchMinLength", "SearchMinLength", 0, 999, 5, NO_TEXT),
    Number(12, SETSHORT_MaxSearchLen, "UpDownSearchMaxLength", "SearchMaxLength", 0, 4096, 5, NO_TEXT),
    Number(12, SETSHORT_SearchMessages2, "UpDownSearchMess2", "SearchMess2", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_SearchTime2, "UpDownSearchTime2", "SearchTime2", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_MyINFOMessages2, "UpDownMyINFOMess2", "MyINFOMess2", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_MyINFOTime2, "UpDownMyINFOTime2", "MyINFOTime2", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_MaxMyINFOLen, "UpDownMyINFOMaxLength", "MyINFOMaxLength", 1, 512, 5, NO_TEXT),
    Number(12, SETSHORT_SRMessages, "UpDownSRMess", "SRMess", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_SRTime, "UpDownSRTime", "SRTime", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_SRMessages2, "UpDownSRMess2", "SRMess2", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_SRTime2, "UpDownSRTime2", "SRTime2", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_MaxSRLen, "UpDownSRMaxLength", "SRMaxLength", 1, 8192, 5, NO_TEXT),
    Number(12, SETSHORT_SearchIntervalMessages, "UpDownSearchIntervalMess", "SearchIntervalMess", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_SearchIntervalTime, "UpDownSearchIntervalTime", "SearchIntervalTime", 1, 29999, 5, NO_TEXT),
    Number(12, SETSHORT_MaxPassiveSr, "UpDownSrLimit", "SrLimit", 0, 10000, 5, NO_TEXT),
};

// Holds the texts that don't belong to a setting: group box titles, labels and fixed separators.
// Group and Label rows name a text id, and some groups add a hint id such as LAN_ZeroUnlimited.
// Fixed rows have NO_TEXT in both slots and a literal as sixth value, which the other rows leave
// out. The Fixed rows for pages 10 to 12 come after page 12, so the table isn't sorted by page as
// a whole. Code that collects one page must go through the full table and not stop when the page
// number changes.
const SettingCaption SettingCaptions[] = {
    // Page 0
    { 0, SetCaption::Group, "HubNameBox", LAN_HubName, NO_TEXT },
    { 0, SetCaption::Group, "HubTopicBox", LAN_HubTopic, NO_TEXT },
    { 0, SetCaption::Group, "HubDescriptionBox", LAN_HubDescription, NO_TEXT },
    { 0, SetCaption::Group, "HubAddressBox", LAN_HubAddress, NO_TEXT },
    { 0, SetCaption::Group, "TCPPortsBox", LAN_TCPPorts, LAN_TCPPortsHint },
    { 0, SetCaption::Group, "UDPPortBox", LAN_UDPPort, NO_TEXT },
    { 0, SetCaption::Group, "AdminNickBox", LAN_AdminNick, NO_TEXT },
    { 0, SetCaption::Group, "HublistRegBox", LAN_HublistRegisterAddresses, LAN_HubListRegsHint },
    // Page 1
    { 1, SetCaption::Group, "MOTDBox", LAN_MOTD_motd, NO_TEXT },
    // Page 2
    { 2, SetCaption::Group, "HubBotBox", LAN_HubBot, NO_TEXT },
    { 2, SetCaption::Group, "BotNickBox", LAN_Nick, NO_TEXT },
    { 2, SetCaption::Group, "BotDescriptionBox", LAN_Description, NO_TEXT },
    { 2, SetCaption::Group, "BotEmailBox", LAN_Email, NO_TEXT },
    { 2, SetCaption::Group, "OpChatBox", LAN_OpChatBot, NO_TEXT },
    { 2, SetCaption::Group, "OpChatNickBox", LAN_Nick, NO_TEXT },
    { 2, SetCaption::Group, "OpChatDescriptionBox", LAN_Description, NO_TEXT },
    { 2, SetCaption::Group, "OpChatEmailBox", LAN_Email, NO_TEXT },
    // Page 3
    { 3, SetCaption::Group, "UserLimitBox", LAN_MaxUsersLimit, NO_TEXT },
    { 3, SetCaption::Group, "LanguageBox", LAN_Language, NO_TEXT },
    { 3, SetCaption::Group, "DefaultTempBanTimeBox", LAN_TempBanTimeAfterEtc, NO_TEXT },
    { 3, SetCaption::Group, "TextFilesBox", LAN_TextFiles, NO_TEXT },
    { 3, SetCaption::Group, "OwnerMailBox", LAN_HubOwnerEmail, NO_TEXT },
    { 3, SetCaption::Group, "MainRedirectAddressBox", LAN_MainRedirectAddress, NO_TEXT },
    { 3, SetCaption::Group, "RegOnlyBox", LAN_RegOnlyHub, NO_TEXT },
    { 3, SetCaption::Group, "RegOnlyMessageBox", LAN_RegOnlyMsg, NO_TEXT },
    { 3, SetCaption::Group, "RegOnlyRedirBox", LAN_RedirectAddress, NO_TEXT },
    { 3, SetCaption::Label, "DefaultTempBanMinTxt", LAN_MinutesLwr, NO_TEXT },
    // Page 4
    { 4, SetCaption::Group, "BanMsgBox", LAN_BanMessage, NO_TEXT },
    { 4, SetCaption::Group, "TempBanRedirBox", LAN_TempBanRedirAddress, NO_TEXT },
    { 4, SetCaption::Group, "PermBanRedirBox", LAN_PermBanRedirAddress, NO_TEXT },
    { 4, SetCaption::Label, "BanMsgAddMsgTxt", LAN_AddMsg, NO_TEXT },
    // Page 5
    { 5, SetCaption::Group, "StartupAndTrayBox", LAN_HubStartupAndTrayIcon, NO_TEXT },
    { 5, SetCaption::Group, "HubCommandsBox", LAN_HubCommands, NO_TEXT },
    { 5, SetCaption::Group, "ScriptingBox", LAN_Scripting, NO_TEXT },
    { 5, SetCaption::Group, "KickOpMessPingerBox", LAN_KickMessages, NO_TEXT },
    { 5, SetCaption::Group, "StatusMessagesBox", LAN_StatusMessages, NO_TEXT },
    { 5, SetCaption::Group, "PingerBox", LAN_Pinger, NO_TEXT },
    { 5, SetCaption::Label, "HubCommandsPrefixesTxt", LAN_ArrowPrefixesForHubCmds, NO_TEXT },
    // Page 6
    { 6, SetCaption::Group, "MyinfoProcessingBox", LAN_MyinfoProcess, NO_TEXT },
    { 6, SetCaption::Group, "TagRulesBox", LAN_DescriptionTag, NO_TEXT },
    { 6, SetCaption::Group, "NoTagRuleBox", LAN_NoTagAction, NO_TEXT },
    { 6, SetCaption::Label, "DelayChangesForTxt", LAN_MinBeforeNewSend, NO_TEXT },
    { 6, SetCaption::Label, "NoTagMessTxt", LAN_MsgToSnd, NO_TEXT },
    { 6, SetCaption::Label, "NoTagRedirTxt", LAN_RedirectAddress, NO_TEXT },
    // Page 7
    { 7, SetCaption::Group, "ExpertBox", LAN_ExpertsOnly, NO_TEXT },
    { 7, SetCaption::Group, "PasswordProtectionBox", LAN_PasswordProtection, NO_TEXT },
    { 7, SetCaption::Group, "BruteForcePassActBox", LAN_BruteForcePassProtAct, NO_TEXT },
    { 7, SetCaption::Label, "BruteForcePassProtectTempBanTxt", LAN_TemporaryBanTime, NO_TEXT },
    { 7, SetCaption::Label, "BruteForcePassProtectActHoursTxt", LAN_HoursLwr, NO_TEXT },
    // Page 8
    { 8, SetCaption::Group, "NickLimitsBox", LAN_NickLimits, NO_TEXT },
    { 8, SetCaption::Group, "ShareLimitsBox", LAN_ShareLimits, NO_TEXT },
    { 8, SetCaption::Label, "NickMinLenTxt", LAN_MinLen, NO_TEXT },
    { 8, SetCaption::Label, "NickMaxLenTxt", LAN_MaxLen, NO_TEXT },
    { 8, SetCaption::Label, "NickLimitMessTxt", LAN_MsgToSnd, NO_TEXT },
    { 8, SetCaption::Label, "MinShareTxt", LAN_MinShare, NO_TEXT },
    { 8, SetCaption::Label, "MaxShareTxt", LAN_MaxShare, NO_TEXT },
    { 8, SetCaption::Label, "MinMaxShareMessTxt", LAN_MsgToSnd, NO_TEXT },
    // Page 9
    { 9, SetCaption::Group, "MaxHubsLimitBox", LAN_MaximalHubsLimit, NO_TEXT },
    { 9, SetCaption::Group, "SlotLimitsBox", LAN_SlotLimits, NO_TEXT },
    { 9, SetCaption::Group, "HubSlotRatioBox", LAN_HubSlotRatioLimit, NO_TEXT },
    { 9, SetCaption::Label, "MaxHubsTxt", LAN_MaxHubs, NO_TEXT },
    { 9, SetCaption::Label, "MaxHubsMessTxt", LAN_MsgToSnd, NO_TEXT },
    { 9, SetCaption::Label, "MinSlotsTxt", LAN_MinSlots, NO_TEXT },
    { 9, SetCaption::Label, "MaxSlotsTxt", LAN_MaxSlots, NO_TEXT },
    { 9, SetCaption::Label, "MinMaxSlotsMessTxt", LAN_MsgToSnd, NO_TEXT },
    { 9, SetCaption::Label, "HubsTxt", LAN_Hubs, NO_TEXT },
    { 9, SetCaption::Label, "SlotsTxt", LAN_Slots, NO_TEXT },
    { 9, SetCaption::Label, "HubSltRatioMessTxt", LAN_MsgToSnd, NO_TEXT },
    // Page 10
    { 10, SetCaption::Group, "GlobalMainChatBox", LAN_GlobalMainChatDeflood, NO_TEXT },
    { 10, SetCaption::Group, "MainChatBox", LAN_MainChat, NO_TEXT },
    { 10, SetCaption::Group, "SameMainChatBox", LAN_SameMainChat, NO_TEXT },
    { 10, SetCaption::Group, "SameMultiMainChatBox", LAN_SameMultiMainChat, NO_TEXT },
    { 10, SetCaption::Group, "MainChatLimitsBox", LAN_MainChatLimits, LAN_ZeroUnlimited },
    { 10, SetCaption::Group, "DefloodTempbanTimeBox", LAN_DefloodTempBanTime, NO_TEXT },
    { 10, SetCaption::Group, "MaxUsersLoginsBox", LAN_MaxUsersLogins, NO_TEXT },
    { 10, SetCaption::Group, "CTMBox", LAN_ConnectToMe, NO_TEXT },
    { 10, SetCaption::Group, "RCTMBox", LAN_RevConnectToMe, NO_TEXT },
    { 10, SetCaption::Group, "CTMLimitBox", LAN_CTMLenLimit, NO_TEXT },
    { 10, SetCaption::Group, "RCTMLimitBox", LAN_RCTMLenLimit, NO_TEXT },
    { 10, SetCaption::Label, "GlobalMainChatSecTxt1", LAN_SecLwr, NO_TEXT },
    { 10, SetCaption::Label, "GlobalMainChatForTxt", LAN_For, NO_TEXT },
    { 10, SetCaption::Label, "GlobalMainChatSecTxt2", LAN_SecLwr, NO_TEXT },
    { 10, SetCaption::Label, "MainChatSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 10, SetCaption::Label, "SameMainChatSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 10, SetCaption::Label, "SameMultiMainChatWithTxt", LAN_WithLwr, NO_TEXT },
    { 10, SetCaption::Label, "SameMultiMainChatLinesTxt", LAN_LinesLwr, NO_TEXT },
    { 10, SetCaption::Label, "MainChatLimitsLenTxt", LAN_Length, NO_TEXT },
    { 10, SetCaption::Label, "MainChatLimitsLinesTxt", LAN_Lines, NO_TEXT },
    { 10, SetCaption::Label, "DefloodTempbanTimeMinutesTxt", LAN_MinutesLwr, NO_TEXT },
    { 10, SetCaption::Label, "MaxUsersLogins10secTxt", LAN_Per10Seconds, NO_TEXT },
    { 10, SetCaption::Label, "MainChatSecTxt2", LAN_SecondsLwr, NO_TEXT },
    { 10, SetCaption::Label, "CTMSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 10, SetCaption::Label, "CTMSecTxt2", LAN_SecondsLwr, NO_TEXT },
    { 10, SetCaption::Label, "RCTMSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 10, SetCaption::Label, "RCTMSecTxt2", LAN_SecondsLwr, NO_TEXT },
    { 10, SetCaption::Label, "CTMLimitMaxTxt", LAN_Maximum, NO_TEXT },
    { 10, SetCaption::Label, "RCTMLimitMaxTxt", LAN_Maximum, NO_TEXT },
    { 10, SetCaption::Label, "ChatIntervalTxt", LAN_Interval, NO_TEXT },
    { 10, SetCaption::Label, "ChatIntervalSecTxt", LAN_SecondsLwr, NO_TEXT },
    // Page 11
    { 11, SetCaption::Group, "PMBox", LAN_PrivateMessages, NO_TEXT },
    { 11, SetCaption::Group, "SamePMBox", LAN_SamePrivateMessages, NO_TEXT },
    { 11, SetCaption::Group, "SameMultiPMBox", LAN_SameMultiPrivateMessages, NO_TEXT },
    { 11, SetCaption::Group, "PMToUserLimitBox", LAN_PMLimToUsrFrmMultiNicks, LAN_ZeroUnlimited },
    { 11, SetCaption::Group, "PMLimitsBox", LAN_PMLimits, LAN_ZeroUnlimited },
    { 11, SetCaption::Group, "MaxDownBox", LAN_RecvDataFromUser, NO_TEXT },
    { 11, SetCaption::Group, "DefloodWarnBox", LAN_WarnSettings, NO_TEXT },
    { 11, SetCaption::Group, "NewConnectionsBox", LAN_NewConnsFrmSingleIPLim, NO_TEXT },
    { 11, SetCaption::Group, "MaxConnectionsBox", LAN_MaxUsersSameIP, NO_TEXT },
    { 11, SetCaption::Group, "ReConnTimeBox", LAN_ReConnTime, NO_TEXT },
    { 11, SetCaption::Label, "PMSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 11, SetCaption::Label, "SamePMSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 11, SetCaption::Label, "SameMultiPMWithTxt", LAN_WithLwr, NO_TEXT },
    { 11, SetCaption::Label, "SameMultiPMLinesTxt", LAN_LinesLwr, NO_TEXT },
    { 11, SetCaption::Label, "PMToUserLimitTxt", LAN_MaxMsgsToOneUserPerMin, NO_TEXT },
    { 11, SetCaption::Label, "PMLimitsLenTxt", LAN_Length, NO_TEXT },
    { 11, SetCaption::Label, "PMLimitsLinesTxt", LAN_Lines, NO_TEXT },
    { 11, SetCaption::Label, "PMSecTxt2", LAN_SecondsLwr, NO_TEXT },
    { 11, SetCaption::Label, "MaxDownSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 11, SetCaption::Label, "MaxDownSecTxt2", LAN_SecondsLwr, NO_TEXT },
    { 11, SetCaption::Label, "PMIntervalTxt", LAN_Interval, NO_TEXT },
    { 11, SetCaption::Label, "PMIntervalSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 11, SetCaption::Label, "WarnAfterTxt", LAN_After, NO_TEXT },
    { 11, SetCaption::Label, "WarnWarningsTxt", LAN_Warnings, NO_TEXT },
    { 11, SetCaption::Label, "NewConnsSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 11, SetCaption::Label, "ReConnTimeMinTxt", LAN_Min, NO_TEXT },
    { 11, SetCaption::Label, "ReConnTimeSecTxt", LAN_SecLwr, NO_TEXT },
    // Page 12
    { 12, SetCaption::Group, "SearchBox", LAN_Search, NO_TEXT },
    { 12, SetCaption::Group, "SameSearchBox", LAN_SameSearches, NO_TEXT },
    { 12, SetCaption::Group, "GetNickListBox", LAN_GetNickLists, NO_TEXT },
    { 12, SetCaption::Group, "MyINFOBox", LAN_MyINFOs, NO_TEXT },
    { 12, SetCaption::Group, "SearchLimitsBox", LAN_SearchLengthLimits, LAN_ZeroUnlimited },
    { 12, SetCaption::Group, "MyINFOLimitBox", LAN_MyINFOLengthLimit, NO_TEXT },
    { 12, SetCaption::Group, "SRBox", LAN_SR, NO_TEXT },
    { 12, SetCaption::Group, "SRLimitBox", LAN_SRLenLimit, NO_TEXT },
    { 12, SetCaption::Group, "MaxPassRplBox", LAN_MaxPSRLimit, LAN_ZeroUnlimited },
    { 12, SetCaption::Label, "SearchSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 12, SetCaption::Label, "SameSearchSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 12, SetCaption::Label, "GetNickListMinTxt", LAN_MinutesLwr, NO_TEXT },
    { 12, SetCaption::Label, "MyINFOSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 12, SetCaption::Label, "SearchLimitsMinTxt", LAN_Minimum, NO_TEXT },
    { 12, SetCaption::Label, "SearchLimitsMaxTxt", LAN_Maximum, NO_TEXT },
    { 12, SetCaption::Label, "SearchSecTxt2", LAN_SecondsLwr, NO_TEXT },
    { 12, SetCaption::Label, "MyINFOSecTxt2", LAN_SecondsLwr, NO_TEXT },
    { 12, SetCaption::Label, "MyINFOLimitMaxTxt", LAN_Maximum, NO_TEXT },
    { 12, SetCaption::Label, "SRSecTxt", LAN_SecondsLwr, NO_TEXT },
    { 12, SetCaption::Label, "SRSecTxt2", LAN_SecondsLwr, NO_TEXT },
    { 12, SetCaption::Label, "SRLimitMaxTxt", LAN_Maximum, NO_TEXT },
    { 12, SetCaption::Label, "SearchIntervalTxt", LAN_Interval, NO_TEXT },
    { 12, SetCaption::Label, "SearchIntervalSecTxt", LAN_SecondsLwr, NO_TEXT },
    // Page 10, fixed middle labels of the flood rows
    { 10, SetCaption::Fixed, "Label82", NO_TEXT, NO_TEXT, "/" },
    { 10, SetCaption::Fixed, "Label54", NO_TEXT, NO_TEXT, "/" },
    { 10, SetCaption::Fixed, "Label1", NO_TEXT, NO_TEXT, "/" },
    { 10, SetCaption::Fixed, "Label66", NO_TEXT, NO_TEXT, "/" },
    { 10, SetCaption::Fixed, "Label5", NO_TEXT, NO_TEXT, "/" },
    { 10, SetCaption::Fixed, "Label7", NO_TEXT, NO_TEXT, "/" },
    { 10, SetCaption::Fixed, "Label6", NO_TEXT, NO_TEXT, "/" },
    { 10, SetCaption::Fixed, "Label9", NO_TEXT, NO_TEXT, "/" },
    // Page 11, fixed middle labels of the flood rows
    { 11, SetCaption::Fixed, "Label60", NO_TEXT, NO_TEXT, "/" },
    { 11, SetCaption::Fixed, "Label2", NO_TEXT, NO_TEXT, "/" },
    { 11, SetCaption::Fixed, "Label68", NO_TEXT, NO_TEXT, "/" },
    { 11, SetCaption::Fixed, "Label10", NO_TEXT, NO_TEXT, "kB /" },
    { 11, SetCaption::Fixed, "Label13", NO_TEXT, NO_TEXT, "kB /" },
    // Page 12, fixed middle labels of the flood rows
    { 12, SetCaption::Fixed, "Label58", NO_TEXT, NO_TEXT, "/" },
    { 12, SetCaption::Fixed, "Label3", NO_TEXT, NO_TEXT, "/" },
    { 12, SetCaption::Fixed, "Label72", NO_TEXT, NO_TEXT, "/" },
    { 12, SetCaption::Fixed, "Label62", NO_TEXT, NO_TEXT, "/" },
    { 12, SetCaption::Fixed, "Label56", NO_TEXT, NO_TEXT, "/" },
    { 12, SetCaption::Fixed, "Label4", NO_TEXT, NO_TEXT, "/" },
    { 12, SetCaption::Fixed, "Label8", NO_TEXT, NO_TEXT, "/" },
    { 12, SetCaption::Fixed, "Label11", NO_TEXT, NO_TEXT, "/" },
};

// The caption array has no written bound, so its length is taken from the initialiser and a new
// row is counted without further edits. This differs from the control table, whose bound is a
// separate constant. The line must stay below the array and in the same source file, because
// sizeof needs the complete array type.
const size_t SettingCaptionCount = sizeof(SettingCaptions) / sizeof(SettingCaptions[0]);

// The position of an entry is the page number used in both tables above, and the last value is the
// position of its parent page, with -1 for a top-level page. AdvancedSecuritySettings is entry 7
// and has parent 5, which is AdvancedSettings. Each parent stands before its children, so one
// forward pass can create a parent first. Inserting a page in the middle means renumbering the
// parents and the page numbers of the rows that follow: a new entry at 3 would turn parent 5 into
// 6.
const SettingPageInfo SettingPages[SETTING_PAGES] = {
    { "GeneralSettings", LAN_GeneralSettings, -1 },
    { "GeneralMOTDSettings", LAN_MOTD, 0 },
    { "GeneralDefaultBotsSettings", LAN_DefaultBots, 0 },
    { "GeneralMoreSettings", LAN_MoreGeneral, 0 },
    { "GeneralBanHandlingSettings", LAN_BanHandling, 0 },
    { "AdvancedSettings", LAN_Advanced, -1 },
    { "AdvancedMyINFOProcessingSettings", LAN_MyinfoProcess, 5 },
    { "AdvancedSecuritySettings", LAN_AdvancedSecurity, 5 },
    { "RulesSettings", LAN_Rules, -1 },
    { "RulesMoreSettings", LAN_MoreRules, 8 },
    { "DefloodSettings", LAN_Deflood, -1 },
    { "DefloodMoreSettings", LAN_MoreDeflood, 10 },
    { "DefloodMoreMoreSettings", LAN_MoreMoreDeflood, 10 },
};

// Units are plain strings and not text ids, so they are the same in each language and can't be
// returned by SettingListItems, whose result points to uint16_t ids. Both share unit lists on page
// 8 use them, with positions from 0 for "B" to 4 for "TB". The bound of 5 also sets the count
// reported by SettingListItemCount, so a removed string would leave a null entry that is still
// counted.
const char *const SettingShareUnits[5] = { "B", "KB", "MB", "GB", "TB" };

// Returns the text ids of a list and writes their number to szCount on each path, so the caller
// needn't set it beforehand. The pointer refers to a static array that lives as long as the
// program, and the caller must not free it. The array has no end marker, which makes szCount the
// only way to know where it stops.
const uint16_t *SettingListItems(const SetItems eItems, size_t &szCount) {
    // A new SetItems value with its own id array needs a case here as well as the array. Without
    // one it compiles, falls into the default branch and looks like a list with no entries.
    switch (eItems) {
        // Count and pointer are taken from the same array, so adding an action keeps them in step.
        // std::size counts elements and not bytes, which gives 7 here.
        case SetItems::FloodActions: szCount = std::size(FloodActionItems); return FloodActionItems;
        // Gives 3 entries. A position past 2 would read beyond the array, even though it is valid
        // for the flood actions.
        case SetItems::BruteForce: szCount = std::size(BruteForceItems); return BruteForceItems;
        // Gives 4 entries, so the valid positions are 0 to 3.
        case SetItems::WarnAction: szCount = std::size(WarnActionItems); return WarnActionItems;
        case SetItems::GlobalMainChat: szCount = std::size(GlobalMainChatItems); return GlobalMainChatItems;
        case SetItems::FullMyINFO: szCount = std::size(FullMyINFOItems); return FullMyINFOItems;
        case SetItems::NoTag: szCount = std::size(NoTagItems); return NoTagItems;
        // None, Language and ShareUnits end up here. The null pointer with a count of 0 is a
        // normal answer that means there are no text ids, so a loop bounded by szCount does
        // nothing. For ShareUnits it doesn't mean an empty list: its texts have to be read from
        // SettingShareUnits.
        default: szCount = 0; return nullptr;
    }
}

// Gives the number of choices for a list whatever the form of its texts, so a caller can check a
// position without knowing whether the list uses ids or plain strings. The result is a count and
// the highest valid position is one less: 7 flood actions mean 0 to 6.
size_t SettingListItemCount(const SetItems eItems) {
    // Share units need their own branch before the general lookup, which has no ids for them and
    // would report 0. MinShareUnits and MaxShareUnits would then seem to have no valid position.
    if (eItems == SetItems::ShareUnits) {
        // Taken from the array's bound and therefore 5, which makes 4 ("TB") the highest position.
        return std::size(SettingShareUnits);
    }
    size_t szCount = 0;
    // The count arrives through the reference parameter, so the returned pointer can be ignored.
    // For WarnAction szCount goes from 0 to 4, and for Language or None it is set to 0 again by
    // the default branch.
    SettingListItems(eItems, szCount);
    return szCount;
}

// Finds a control's position in SettingControls by going through the rows in order, comparing
// names with case. Either control of a number row leads to the same row: "MaxNoClients" and
// "EditMaxNoClients" both give 31. Group boxes and labels are in the other table, so "HubNameBox"
// gives -1. The name must not be null, as it goes straight to strcmp. The cost grows with the
// table, so a caller that needs a row often may want to keep the result.
int SettingControlIndex(const char *sName) {
    // The loop relies on SETTING_CONTROLS matching the number of filled rows, since each row
    // visited must have a name.
    for (size_t i = 0; i < SETTING_CONTROLS; i++) {
        const SettingControl &c = SettingControls[i];
        // sEdit is null except on Number rows, so it is tested first and && keeps strcmp from
        // getting a null pointer. The row's own name is compared before that, and a match there
        // skips the second half. If two rows shared a name, the earlier one would win and the
        // later one could not be reached by that name.
        if (strcmp(c.sName, sName) == 0 || (c.sEdit != nullptr && strcmp(c.sEdit, sName) == 0)) {
            // The cast is needed because the result is signed to leave room for -1, while the loop
            // counts with size_t. The table is far smaller than the range of int, so no position
            // is lost.
            return static_cast<int>(i);
        }
    }
    // Reached when no row has the name, which includes an empty table name match. Callers have to
    // test for -1 before indexing, since it would turn into a huge position if converted to
    // size_t. Position 0 is a valid result (AntiMoGloCheck), so testing for zero or for a true
    // value gives the wrong answer.
    return -1;
}
