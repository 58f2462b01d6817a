// The rules of the main window, apart from its form: what its labels and tray tip show and what
// its hub-wide actions do to the stores, the users and the send queue. Texts are hub bytes
// (windows-1252); the form converts them. Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class HubFormLogic {
public:
    // Longest tray tip, in characters (the shell's tip holds 128 bytes with the final zero).
    static constexpr size_t TRAY_TIP_MAX = 127;
    // Shorter mass messages are formatted in the window's own buffer, longer ones in one of
    // their own (text length + 256 bytes).
    static constexpr size_t MASS_MSG_OWN_BUFFER_FROM = 768;
    static constexpr size_t MSG_SIZE = 1024;

    // "Quivan - <hub name> (<Users>: <n>)". When name, suffix and 10 exceed 128 the name is cut
    // to its first 115 - suffix characters followed by "..." (127 characters in all); a suffix
    // of more than 115 characters leaves no name and is cut to 115, so the tip never exceeds
    // 127 either. Empty when the suffix does not fit the formatting buffer (reported under
    // "ThubForm::TrayIconMsg").
    static std::string TrayTip(const char *sHubName, size_t szHubNameLen, const char *sUsersText, uint32_t ui32Online);

    // "<total> (<last second>)" with formatBytes and formatBytesPerSecond, checked under sTag
    // against the window's 1024-byte buffer; false (label left as it is) when it does not fit.
    static bool TrafficLine(uint64_t ui64Bytes, uint32_t ui32PerSecond, const char *sTag, std::string &sLine);

    // The mass message: "<nick> $<<nick>> <text>|" from BotNick (RegBot on) or AdminNick, as one
    // private message to every logged-in user (queue kind 0). The text goes as typed, "|"
    // included. False when nothing was queued (empty text, not serving, too long, no item).
    static bool QueueMassMessage(const char *sText, size_t szLen);

    // "[SYS] Redirect All." to the UDP debug listeners (before the operator is asked).
    static void AnnounceRedirectAll();
    // The entered redirect address without its "|" characters: one command, never a second.
    static std::string CleanRedirectAddress(const char *sText, size_t szLen);
    // "$ForceMove <address>|" sent at once to every accepted connection, which is then closed
    // without "$Quit" and without a reconnect record. False when the line does not fit.
    static bool RedirectAllUsers(const char *sAddress, size_t szLen);

    // Save everything: bans (forced), registered users, script list, settings with the MOTD.
    // The profiles are not written.
    static void SaveEverything();

    // The desktop's log-out or shut-down (and SIGTERM, SIGINT): bans (forced), registered users,
    // script list, profiles, settings with the MOTD, then "Serving stopped (Windows shutdown)"
    // in the system log. Serving is not stopped and no user is told.
    static void SaveForShutdown();
};
