// Report of a list or queue buffer that could not grow (or be built): the
// head line, the data concerned, a blank, the hub-heap check and the memory
// figures, to logs/debug.log. Shared by the user lists and the send queue.
#ifndef QUIVAN_SERVER_LISTREPORT_H
#define QUIVAN_SERVER_LISTREPORT_H

#include <cstddef>

class string;
struct User;

// "<nick> (<ip>)": how the buffer reports name a user.
string UserReportName(const User *u);

void ReportBufFailure(const string &sHead, const char *sData = nullptr, const size_t szDataLen = 0);

#endif
