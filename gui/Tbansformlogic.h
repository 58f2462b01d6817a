// The rows of the bans and range-bans windows, without widgets: which stored
// records get a row, in which order, and the texts of each row (hub bytes,
// windows-1252). Window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct BanItem;
struct RangeBanItem;
class hashBanMan;

// The Expire column of a temporary ban: local time as "05-Mar-2008 14:30:00",
// the month in English whatever the locale.
std::string BanExpireText(int64_t i64Time);

// IP, Nick, Banned by, Reason, Expire.
std::array<std::string, 5> BanRowTexts(const BanItem *pBan);
// Range, Banned by, Reason, Expire.
std::array<std::string, 4> RangeBanRowTexts(const RangeBanItem *pRangeBan);

// Refresh: the temporary bans in force at i64Now (an end equal to now is
// listed), then the permanent ones, each list in the order of adding; the
// ended temporary bans are deleted from the store, without a save request.
std::vector<BanItem *> RefreshBans(hashBanMan &store, int64_t i64Now);
// The same for the range list, temporary and permanent mixed.
std::vector<RangeBanItem *> RefreshRangeBans(hashBanMan &store, int64_t i64Now);
