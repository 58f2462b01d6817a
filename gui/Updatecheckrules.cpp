/*
 * Builds the request, gathers the reply in a growing buffer and turns the version document into
 * lines for the window. The caller repeats Room, a receive into Tail and Took; Took strips header
 * lines from the buffer as they complete, so that after the blank line only body bytes are held
 * and their number can be compared with the announced length. The finished document goes to Lines,
 * which has Read parse it and compare versions, and ChangesLines cut up the change text.
 */
#include "gui/Updatecheckrules.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/Languagemanager.h"
#include "foundation/Logs.h"
#include "foundation/Xmlfile.h"
#include "platform/Heap.h"

namespace {

bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string UpdateCheckBufReport(const std::string &sWhat) {
    // "[BUF] Cannot ... ! " + the process heap's validation + the memory figures.
    ::string s(sWhat.c_str(), sWhat.size());
    s += ::string(int32_t(platform::ValidateProcessHeap()));
    s += MemoryUsageText();
    return std::string(s.c_str(), s.size());
}

std::string UpdateCheckRequest(const std::string &sHost) {
    std::string s;
    s.reserve(160 + sHost.size());
    s += "GET http://";
    s += sHost;
    // HTTP/1.0 rules out a chunked body, which ParseHeaders could not read: it knows the body's
    // size from Content-Length alone.
    s += "/version.xml HTTP/1.0\r\n";
    s += "User-Agent: Quivan ";
    s += UPDATE_CHECK_OWN_VERSION;
    s += "\r\n";
    s += "Connection: close\r\n";
    s += "Cache-Control: no-cache\r\n";
    s += "Accept: */*\r\n";
    s += "Accept-Language: en\r\n";
    s += "\r\n";
    return s;
}

// ---- The reply rules ------------------------------------------------------------------------

UpdChckReply::~UpdChckReply() { std::free(sRecvBuf); }

size_t UpdChckReply::Room(size_t szWaiting) {
    if (bOverLong) return 0;
    if (ui32RecvLen >= UPDATE_CHECK_MAX_REPLY) {
        bOverLong = true;
        return 0;
    }
    // The limit counts what is held: neither the read nor the room handed out passes it.
    const size_t szLeft = UPDATE_CHECK_MAX_REPLY - ui32RecvLen;
    // With nothing waiting, 16 bytes are still asked for, so that the caller has room for a read
    // that may find the connection closed.
    size_t n = szWaiting == 0 ? 16 : (szWaiting > 1024 ? 1024 : szWaiting);
    if (n > szLeft) n = szLeft;
    // With 500 bytes held and 16 more wanted, 517 rounds down to 512 and becomes a block of 1024,
    // of which 1023 are usable.
    if (ui32RecvLen + n > ui32RecvSize) {
        // Grows in 512-byte steps; one byte stays free for the closing zero.
        const uint32_t ui32Size = ((ui32RecvLen + uint32_t(n) + 1) & ~uint32_t(511)) + 512;
        // The result goes into p first: after a failed realloc the old block is still valid and
        // stays owned by sRecvBuf for the destructor.
        void *p = std::realloc(sRecvBuf, ui32Size);
        if (p == nullptr) {
            sAllocFailure = UpdateCheckBufReport("[BUF] Cannot reallocate " + std::to_string(n) + "/" +
                                      std::to_string(ui32RecvLen) + "/" + std::to_string(ui32Size) +
                                      " bytes of memory for sRecvBuf in UpdChckThread::Receive! ");
            return SIZE_MAX;
        }
        sRecvBuf = static_cast<char *>(p);
        ui32RecvSize = ui32Size - 1;
    }
    // Hands out all the free space, which can be more than was asked: a fresh 512-byte block gives
    // 511 for a request of 16.
    const size_t szRoom = ui32RecvSize - ui32RecvLen;
    return szRoom < szLeft ? szRoom : szLeft;
}

UpdChckReply::Step UpdChckReply::Took(size_t szCount) {
    ui32BytesRead += uint32_t(szCount);
    ui32RecvLen += uint32_t(szCount);
    // Fits because Room keeps one byte beyond ui32RecvSize, provided szCount was no more than Room
    // returned.
    sRecvBuf[ui32RecvLen] = '\0';
    if (!bData && !ParseHeaders()) return FAILED;
    if (bData && ui32RecvLen == ui32ContentLength) return DOCUMENT;
    return MORE;
}

bool UpdChckReply::ParseHeaders() {
    char *p = sRecvBuf, *const end = sRecvBuf + ui32RecvLen;
    while (!bData) {
        // The feed found becomes a zero, which keeps strncmp, strstr and the digit loop inside
        // this one line. Without a feed the line is incomplete and waits for the next Took.
        char *lf = static_cast<char *>(std::memchr(p, '\n', size_t(end - p)));
        if (lf == nullptr) break;
        *lf = '\0';
        const size_t L = size_t(lf - p) + 1;  // with the line feed
        if (L >= 8 && std::strncmp(p, "HTTP", 4) == 0 && std::strstr(p, "200") != nullptr) {
            bOk = true;
        } else if (L == 2 && p[0] == '\r') {
            if (!bOk || ui32ContentLength == 0) return false;
            bData = true;
        } else if (L > 16 && std::strncmp(p, "Content-Length: ", 16) == 0) {
            // Leading digits; a number past 32 bits stays at the largest (never complete).
            uint64_t v = 0;
            for (const char *d = p + 16; *d >= '0' && *d <= '9'; ++d) {
                v = v * 10 + uint64_t(*d - '0');
                // Tested after each digit, so v cannot overflow 64 bits: "5000000000" passes the
                // limit at its tenth digit and becomes 4294967295, far above the most bytes a
                // reply may hold.
                if (v > UINT32_MAX) {
                    v = UINT32_MAX;
                    break;
                }
            }
            ui32ContentLength = uint32_t(v);
        }
        p = lf + 1;
    }
    // What follows the last complete line moves to the start.
    ui32RecvLen = uint32_t(end - p);
    if (ui32RecvLen != 0 && p != sRecvBuf) std::memmove(sRecvBuf, p, ui32RecvLen);
    if (ui32RecvLen == 1 && sRecvBuf[0] == '\n') ui32RecvLen = 0;
    sRecvBuf[ui32RecvLen] = '\0';
    return true;
}

// ---- The version document -----------------------------------------------------------------------

namespace UpdateCheckNews {

bool ReadVersion(const char *sText, int32_t (&iVersion)[4]) {
    const char *p = sText;
    for (int i = 0; i < 4; ++i) {
        if (i != 0) {
            if (*p != '.') return false;
            ++p;
        }
        while (IsScanSpace(*p)) ++p;
        bool bNegative = false;
        if (*p == '+' || *p == '-') bNegative = *p++ == '-';
        if (*p < '0' || *p > '9') return false;
        int64_t v = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Past the 32-bit range v stops growing but the digits are still consumed: 99999999999
            // stops at 9999999999 and is then stored as INT32_MAX.
            if (v <= int64_t(INT32_MAX) + 1) v = v * 10 + (*p - '0');
        }
        if (bNegative) {
            iVersion[i] = v > int64_t(INT32_MAX) + 1 ? INT32_MIN : int32_t(-v);
        } else {
            iVersion[i] = v > INT32_MAX ? INT32_MAX : int32_t(v);
        }
    }
    return true;
}

Kind Read(const char *sDocument, Document &doc) {
    TiXmlDocument xml;
    if (!ParseXmlText(xml, sDocument)) return FAILURE;
    std::string *const sInto[3] = {&doc.sVersion, &doc.sReleased, &doc.sChanges};
    const char *const sNames[3] = {"Version", "Released", "Changes"};
    for (int i = 0; i < 3; ++i) {
        // The three elements are looked up directly under the document, side by side without a
        // common root; an absent or empty one makes the check fail.
        const TiXmlElement *e = xml.FirstChildElement(sNames[i]);
        if (e == nullptr || e->FirstChild() == nullptr) return FAILURE;
        *sInto[i] = e->FirstChild()->Value();
    }
    int32_t iOwn[4], iTheirs[4];
    if (!ReadVersion(UPDATE_CHECK_OWN_VERSION, iOwn) || !ReadVersion(doc.sVersion.c_str(), iTheirs)) {
        return FAILURE;
    }
    for (int i = 0; i < 4; ++i) {
        if (iTheirs[i] != iOwn[i]) return iTheirs[i] > iOwn[i] ? NEWER : NO_NEWS;
    }
    return NO_NEWS;
}

std::vector<std::string> ChangesLines(const std::string &s) {
    std::vector<std::string> lines;
    const size_t szLen = s.size();
    size_t szStart = 0, szFrom = 0;
    while (szFrom < szLen) {
        const size_t k = s.find('|', szFrom);
        if (k == std::string::npos) break;
        lines.push_back(s.substr(szStart, k - szStart));
        szStart = k + 2;  // the "|" and the character after it are dropped
        szFrom = k + 3;   // the new line's first character is not looked at
    }
    // The start can lie past the end, where substr would throw: "One|" has length 4 and szStart 5,
    // so its last line is empty. "One|#Two" gives "One" and "Two".
    lines.push_back(szStart < szLen ? s.substr(szStart) : std::string());
    return lines;
}

Outcome Lines(const char *sDocument, bool bAutomatic) {
    Outcome out;
    Document doc;
    const Kind kind = Read(sDocument, doc);
    if (kind == FAILURE) {
        if (bAutomatic) {
            out.bClose = true;
        } else {
            out.lines.push_back(std::string(Lang(LAN_UpdateCheckFailed)) + "!");
        }
        return out;
    }
    if (kind == NO_NEWS) {
        if (bAutomatic) {
            out.bClose = true;
        } else {
            out.lines.push_back(std::string(Lang(LAN_SorryNoNewVersionAvailable)) + ".");
        }
        return out;
    }

    // The change text goes into lines of its own and needs no room here; the 1024 bytes are for
    // the language texts and the fixed characters.
    const size_t szSize = doc.sVersion.size() + doc.sReleased.size() + 1024;
    char *sMsg = static_cast<char *>(platform::hHubHeap.Alloc(szSize));
    if (sMsg == nullptr) {
        ReportAllocFailure((std::to_string(szSize) + " bytes of memory in TUpdateCheckForm::ParseXml").c_str(),
                           HubHeapValidation());
        out.lines.push_back("Sorry, update check fail (Out of memory ?).");
        return out;
    }
    const int n = std::snprintf(sMsg, szSize, "\r\n%s %s %s %s is available.\r\n\r\n%s:\r\n\r\n",
                                Lang(LAN_NewVersion), doc.sVersion.c_str(), Lang(LAN_ReleasedOn),
                                doc.sReleased.c_str(), Lang(LAN_Changes));
    if (CheckFormatResult(n, szSize, "TUpdateCheckForm::ParseXml")) {
        out.lines.push_back(std::string(sMsg, size_t(n)));
        for (std::string &l : ChangesLines(doc.sChanges)) out.lines.push_back(std::move(l));
        out.bStays = true;
    }
    if (!platform::hHubHeap.Free(sMsg)) {
        ReportFreeFailure("MSG", "TUpdateCheckForm::ParseXml", errno, HubHeapValidation());
    }
    return out;
}

}  // namespace UpdateCheckNews
