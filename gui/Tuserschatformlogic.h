// The rules of the users and chat window, without widgets: the counts and nicks of a refresh,
// the popup's enable rules, the admin's kick and ban of a user with every text they send, the
// admin's main-chat line, and the bounded queue of trace lines waiting for the memo.
// Texts are hub bytes (windows-1252). Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <utility>
#include <vector>

struct User;

namespace UsersChatLogic {

struct Counts {
    uint32_t ui32Total = 0, ui32Logged = 0, ui32Closing = 0, ui32Logging = 0;
};

// Walks the user list: every user counts; one online (state 8) counts as logged and its nick goes
// into pNicks (when given), one closing (9, 10) as closing, any other as logging in. The nicks
// come back sorted ignoring case, each once.
Counts CountUsers(std::vector<std::string> *pNicks);
// "Total: 3, Logged: 2, Closing: 0, Logging: 1" in the current language.
std::string CountsLine(const Counts &counts);

// The order of the list: bytes compared ignoring ASCII case.
int CompareNicks(const std::string &a, const std::string &b);
// Sorts and drops the duplicates (ignoring case).
void SortNicks(std::vector<std::string> &nicks);

// The online user of that nick (ignoring case), or null.
User *OnlineUser(const std::string &sNick);

// The four items of the user popup.
struct PopupItems {
    bool bInfo = false, bKick = false, bBan = false, bOp = false;
    bool operator==(const PopupItems &) const = default;
};
// No selection (pNick null): all off. A selected online nick: Info, Kick and Ban on, Op only for a
// user without the operator flag. A nick no longer online: the previous state.
PopupItems PopupFor(const std::string *pNick, const PopupItems &previous);

// The text with every "|" taken out.
std::string WithoutPipes(std::string sText);

// The admin's kick (bBan false: a temporary ban for DefaultTempBanTime minutes) or ban (for good)
// of an online user: the ban with the reason (none when empty; "|" taken out), the user's notice
// sent at once, the operators' status message, the UDP debug line, then the close with its quit.
// A text that does not fit its 1024 bytes is reported and not sent; the rest still happens.
void KickOrBan(User *u, const std::string &sReason, bool bBan);

// The admin's main-chat line "<AdminNick> text|", stored once for every logged-in user; the line
// sent, or the empty text when nothing went (not serving, empty text). The text has no "|".
std::string AdminChat(const std::string &sText);

// "[hh:mm] " of t in local time; the text is remade only when the minute changed.
class TimePrefix {
public:
    const std::string &At(time_t t);

private:
    time_t tMinute = -1;
    std::string sPrefix;
};

// Trace lines waiting for the memo: the newest MAX_LINES are kept, older ones dropped.
class TraceQueue {
public:
    static constexpr size_t MAX_LINES = 10000;

    void Push(std::string &&sLine) {
        if (lines.size() >= MAX_LINES) lines.pop_front();
        lines.push_back(std::move(sLine));
    }
    bool Empty() const { return lines.empty(); }
    size_t Size() const { return lines.size(); }
    std::deque<std::string> Take() { return std::exchange(lines, {}); }

private:
    std::deque<std::string> lines;
};

}  // namespace UsersChatLogic
