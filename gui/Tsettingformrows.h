// The settings dialog as data: one row per control that edits a setting (206 rows, in the
// order of each page's table, which is also the order of loading and storing), one row per
// group box and label that shows a text, and the pages with their tree-node texts.
//
// A row's name is the objectName of its widget; a number's row names its up-down (the spin
// box) and, apart, the edit the rules also name. Nothing here touches a widget or the store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Languagemanager.h"
#include "foundation/Settingids.h"

inline constexpr size_t SETTING_PAGES = 13;
inline constexpr size_t SETTING_CONTROLS = 206;
inline constexpr uint16_t NO_TEXT = 0xFFFF;

enum class SetCtl : uint8_t {
    Check,      // check box: bool setting
    Edit,       // edit: text setting
    Memo,       // the MOTD memo
    Number,     // up-down with its edit: integer setting
    List,       // drop-down list: integer setting = selected index
    Language,   // the language list: text setting Language
};

enum class SetKind : uint8_t { Bool, Short, Text, Motd };

// Key filters of the edits: which typed (or pasted) characters reach the text.
enum class SetFilter : uint8_t {
    None,
    NoPipe,                 // drops "|"
    NoPipeNoDollar,         // drops "|" and "$"
    NoPipeNoDollarNoSpace,  // drops "|", "$" and " "
    NumberOnly,             // only the digits 0-9
    HubPorts,               // only the digits 0-9 and ";"
    CmdPrefix,              // a character already in the text
};

// Item sets of the drop-down lists.
enum class SetItems : uint8_t {
    None,
    FloodActions,   // the seven flood actions, Disabled .. PermBan
    BruteForce,     // Disabled, PermBan, TempBan
    WarnAction,     // Disconnect, Kick, TempBan, PermBan
    GlobalMainChat, // Disabled, LockChat, OnlyToOPsWithIP
    FullMyINFO,     // ToAllUsers, OnlyAllowedProfiles, DontSend
    NoTag,          // Accept, Reject, Redirect
    ShareUnits,     // "B" .. "TB", fixed, never translated
    Language,       // "Defaut English" and the language files
};

struct SettingControl {
    uint8_t ui8Page;
    SetCtl kind;
    SetKind setting;
    uint8_t ui8Setting;         // index in the store's table of its kind (0 for the MOTD)
    const char *sName;          // objectName of the control (a number: its up-down)
    const char *sEdit;          // a number's edit, else nullptr
    int16_t i16Min, i16Max;     // a number's range
    uint16_t ui16MaxLen;        // typed-length limit in characters, 0: none
    SetFilter filter;
    uint16_t ui16Caption;       // LanguageIds of a check box's caption, else NO_TEXT
    uint16_t ui16Hint;          // LanguageIds of the hint, else NO_TEXT
    const char *sFixedHint;     // a hint that is not translated, else nullptr
    SetItems items;
};

enum class SetCaption : uint8_t {
    Group,      // group box: caption padded with blanks
    Label,      // label: caption as it is
    Fixed,      // label with a fixed, untranslated text (sFixed)
};

struct SettingCaption {
    uint8_t ui8Page;
    SetCaption kind;
    const char *sName;
    uint16_t ui16Text;          // LanguageIds, NO_TEXT for a fixed label
    uint16_t ui16Hint;          // LanguageIds, else NO_TEXT
    const char *sFixed = nullptr;
};

struct SettingPageInfo {
    const char *sPanel;         // objectName of the page panel
    uint16_t ui16Node;          // LanguageIds of its tree-node text
    int8_t i8Parent;            // page of the parent node, -1 at the top level
};

extern const SettingControl SettingControls[SETTING_CONTROLS];
extern const SettingCaption SettingCaptions[];
extern const size_t SettingCaptionCount;
extern const SettingPageInfo SettingPages[SETTING_PAGES];

// Items of a list that come from the text table, in item order (count in szCount);
// nullptr for ShareUnits and Language.
const uint16_t *SettingListItems(SetItems eItems, size_t &szCount);
// The fixed items of the share-unit lists.
extern const char *const SettingShareUnits[5];
// Number of items a list holds (the language list: 0, it is built when page 3 loads).
size_t SettingListItemCount(SetItems eItems);

// Row of a control by name (its up-down's name or a number's edit name); -1 when unknown.
int SettingControlIndex(const char *sName);
