// The rules of the registered users window and its editor, without widgets:
// the editor's checks, what Accept stores in add and modify mode, and Remove.
//
// Texts are the hub's bytes (windows-1252). Every change goes through the
// store (which keeps an open registered-users window in step) and then through
// the shared online effects of server/Regonline.h. Window thread only.
#pragma once

#include <cstddef>
#include <string>

struct RegUser;

struct RegEditorOutcome {
    enum Kind {
        ERROR,          // the error box (caption Error); the dialog stays open
        NOTE,           // the note box (caption Note); then the dialog closes unchanged
        PROFILE_GONE,   // the chosen profile no longer exists: refill the list, stay open
        ACCEPTED,       // stored; the dialog closes
    };
    Kind eKind = ERROR;
    std::string sText;
    RegUser *pReg = nullptr;   // ACCEPTED
};

class RegEditorLogic {
public:
    // The checks of Accept in order: the first failing one's text, or "".
    static std::string Check(const std::string &sNick, const std::string &sPass);
    // Add mode; iProfile is the chosen entry (-1 none).
    static RegEditorOutcome Add(const std::string &sNick, const std::string &sPass, int iProfile);
    // Modify mode on the registration that had sOpenedNick when the dialog opened.
    static RegEditorOutcome Modify(const std::string &sOpenedNick, const std::string &sNick,
                                   const std::string &sPass, int iProfile);
};

class RegsWindowLogic {
public:
    // The Password column: a fixed mask, whatever the password.
    static constexpr const char *PASSWORD_MASK = "********";
    // The Profile column: the profile's current name ("" when it has none).
    static const char *ProfileName(const RegUser *reg);
    // Remove of a row's registration, after the operator said Yes: the online
    // user loses it, then the store drops it (and the row) and writes the file.
    static void Remove(RegUser *reg);
};
