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
        bool bForHubBot;          // made by the hub for its bot or operator chat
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
    // The nick of the hub's bot or operator chat: reserved unless reserved already (the file
    // may list it). DelHubBotNick releases only a reservation AddHubBotNick made, so a nick
    // the file or a script reserved stays reserved after the bot was renamed.
    void AddHubBotNick(const char *sNick);
    void DelHubBotNick(const char *sNick);

    ReservedNick *ReservedNicks;  // head, newest first

private:
    void Remove(const char *sNick, bool bFromScript, bool bForHubBot);
};

// Lives for the whole process; null otherwise.
extern ResNickMan *ResNickManager;
