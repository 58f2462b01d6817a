// Registered users (cfg/RegisteredUsers.xml): nick, password and profile.
//
// Registrations sit in 65536 buckets chosen by the low 16 bits of the nick
// hash (newest first) and in one list in the order of loading and adding.
// No two registrations have nicks equal ignoring ASCII case; every profile
// number is below the profile count. Other units walk RegListS directly but
// link and unlink only through the operations here; a nick changes through
// ChangeNick.
//
// Passwords are kept as given (the file format and scripts need them);
// the file is created with mode 0600, no log line carries a password, and
// CheckPassword takes time independent of where a difference lies.
//
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct User;

struct RegUser {
    // Copies both texts. A failed copy is reported and leaves sNick or
    // sPass null: such a record must not enter the store (see IsValid).
    RegUser(const char *nick, const char *pass, const uint16_t iProfile);
    ~RegUser();
    RegUser(const RegUser &) = delete;
    RegUser &operator=(const RegUser &) = delete;

    bool IsValid() const { return sNick != nullptr && sPass != nullptr; }
    // Replaces the password by a copy; false (password unchanged) when the
    // copy cannot be allocated. Does not save.
    bool SetPassword(const char *pass, const size_t szLen);

    char *sNick;
    char *sPass;
    time_t tLastBadPass;      // calendar time of the last wrong password
    uint16_t ui16Profile;
    uint32_t ui32Hash;        // NickHash of sNick
    RegUser *prev, *next;
    RegUser *hashtableprev, *hashtablenext;
    uint8_t ui8BadPassCount;  // wrong passwords in a row
};

class hashRegMan {
public:
    hashRegMan();
    // Deletes every registration; saving is the closing code's job.
    ~hashRegMan();
    hashRegMan(const hashRegMan &) = delete;
    hashRegMan &operator=(const hashRegMan &) = delete;

    // False when the nick is registered already (any letter case) or the
    // record cannot be built; else adds it, saves the file, adds the row of
    // the open registered-users window, true.
    bool AddNewReg(const char *sNick, const char *sPass, const uint16_t iProfile);
    // Changes password (when not null and different byte for byte) and profile
    // of a registration in the store, tells the open registered-users window,
    // then saves the file. False (nothing changed) when the new password
    // cannot be copied.
    bool ChangeReg(RegUser *reg, const char *sPass, const uint16_t iProfile);
    // Gives a registration a new nick (the caller checked that no other one
    // holds it): moved to its new bucket only when the bucket changes, its
    // place in the list kept. Does not save. Ends the process when the copy
    // cannot be allocated.
    void ChangeNick(RegUser *reg, const char *sNick, const size_t szLen);
    // Unlinks and deletes a registration, then saves the file.
    void DelReg(RegUser *reg);

    void Add(RegUser *reg);            // Add2Table, then append to the list
    void Add2Table(RegUser *reg);      // push at the head of its bucket
    void Rem(RegUser *reg);            // RemFromTable, unlink; caller deletes
    void RemFromTable(RegUser *reg);

    RegUser *Find(const char *sNick, const size_t szLen) const;
    RegUser *Find(const User *u) const;
    RegUser *Find(const uint32_t ui32Hash, const char *sNick) const;

    // Password check in time independent of the position of a difference.
    static bool CheckPassword(const RegUser *reg, const char *sPass, const size_t szLen);

    // Loads the file once at start-up (after the profiles). Out-of-range
    // profiles are clamped to the last profile, later duplicates dropped;
    // each is reported and the corrected file is saved (not when the
    // profiles are defaults that replaced an unreadable profiles file).
    void LoadXmlRegList();
    // Writes the whole file atomically with mode 0600.
    void SaveXmlRegList();

    RegUser *RegTable[65536];
    RegUser *RegListS, *RegListE;
};

// Lives from start-up to close; null otherwise.
extern hashRegMan *hashRegManager;

// The rules on the nick and password of a new or changed registration, one check for the chat
// commands, the script library and the windows: a nick of 1..64 bytes without a blank or any of
// $ | < > : ? * " / \ (nor a NUL, which would cut it); a password of 1..64 bytes without '|'
// (nor a NUL), and without '$' unless bAllowDollar.
enum class RegValue : uint8_t { Ok, BadLength, BadChar };
RegValue CheckRegNick(const char *sNick, const size_t szLen);
RegValue CheckRegPass(const char *sPass, const size_t szLen, const bool bAllowDollar);
