// The rules of the profile manager window, without widgets: the 56 right rows
// in the window's own order, the move buttons, and the texts of Add.
// Window thread only.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Languagemanager.h"

struct ProfileRightRow {
    uint8_t ui8Right;      // ProfileManager::ProfilePermission
    LanguageIds eText;     // the row's label
};

// Top to bottom; "Have key / is Op" (right 0) is the 51st row.
extern const ProfileRightRow ProfileRightRows[56];

struct MoveButtons {
    bool bUp, bDown;
};

class ProfileManLogic {
public:
    // The move buttons by the selected position (-1 none) and the entry count.
    static MoveButtons UpdateMoveButtons(int iSelected, int iCount);
    // The message for a result of ProfileManager::TryAddProfile, "" on success.
    static std::string AddRefusal(int32_t iResult);
    // Whether a registration holds the profile (Remove is then refused).
    static bool ProfileInUse(uint16_t ui16Profile);
    // Sets the 56 named rights of a profile (flags 56..255 untouched).
    static void SetAllPermissions(uint16_t ui16Profile, bool bValue);
};
