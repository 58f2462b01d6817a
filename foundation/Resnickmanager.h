// Reserved nicks: nicks no user may log in with (hub bots, admin, script
// bots, cfg/ReservedNicks.xml). Compared by nick hash, then by name.
//
// The file is read at start-up and written only when it cannot be read,
// with the built-in defaults; changes made while running are never saved.
//
// Window thread only.
#pragma once

#include <cstdint>

class ResNickMan {
public:
    struct ReservedNick {
        ReservedNick(const char *nick, const uint32_t hash);
        ~ReservedNick();
        ReservedNick(const ReservedNick &) = delete;
        ReservedNick &operator=(const ReservedNick &) = delete;

        uint32_t ui32Hash;
        char *sNick;              // null when the copy failed
        ReservedNick *prev, *next;
        bool bFromScript;
    };

    ResNickMan();
    ~ResNickMan();                // deletes every entry, saves nothing
    ResNickMan(const ResNickMan &) = delete;
    ResNickMan &operator=(const ResNickMan &) = delete;

    // True when an entry has this hash and a nick equal ignoring ASCII case.
    bool CheckReserved(const char *sNick, const uint32_t ui32Hash) const;
    // Adds at the head unless reserved already.
    void AddReservedNick(const char *sNick, const bool bFromScript = false);
    // Removes the first entry with this hash and exactly this nick (case
    // included); with bFromScript only an entry a script added qualifies.
    void DelReservedNick(const char *sNick, const bool bFromScript = false);

    ReservedNick *ReservedNicks;  // head, newest first
};

// Lives for the whole process; null otherwise.
extern ResNickMan *ResNickManager;
