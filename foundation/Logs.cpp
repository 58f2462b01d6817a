/*
 * Turns events and failures into lines of three log files and offers the small checks and reports
 * other units build on. All file output passes through WriteLogLine(), which opens and closes the
 * file for each line, so no handle is shared and a finished line has left the process's buffers.
 * Allocation, free and formatting failures go to the debug log rather than through AppendLog(), so
 * reporting one cannot start another UDP copy. sHubPath must be filled before the first line is
 * logged, because the paths are built from it.
 */
#include "foundation/Logs.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/Byteunits.h"
#include "platform/Heap.h"
#include "platform/Process.h"

string sHubPath, sScriptPath, sHubTitle, sLuaPath, sOsName;

void (*pLogToUdpDebug)(const char* sMsg, size_t szLen) = nullptr;
void (*pCommandTrace)(const string& sData) = nullptr;

namespace {

// Writes stamp, " - ", the text and the line end to the file; the line is lost when the file
// cannot be opened.
void WriteLogLine(const char* sFile, const string& sData, const char* sEnd) {
    string sPath(sHubPath, sFile);
    FILE* f = std::fopen(sPath.c_str(), "ab");
    if (f == nullptr) return;
    time_t t = std::time(nullptr);
    tm local {};
    // localtime_r fills a local struct; localtime would share one static buffer between threads.
    localtime_r(&t, &local);
    char stamp[64];
    size_t n = std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &local);
    std::fwrite(stamp, 1, n, f);
    std::fwrite(" - ", 1, 3, f);
    std::fwrite(sData.c_str(), 1, sData.size(), f);
    std::fputs(sEnd, f);
    std::fclose(f);
}

}  // namespace

void AppendLog(const string& sData, const bool& bScript) {
    if (!bScript && pLogToUdpDebug != nullptr) {
        // "[LOG] " takes 6 bytes, so the longest text accepted here, 999 bytes, needs 1006 with
        // its NUL and fits the 1024 of msg. Longer texts use the hub heap with 64 spare bytes for
        // the prefix and the NUL.
        if (sData.size() < 1000) {
            char msg[1024];
            int n = std::snprintf(msg, sizeof msg, "[LOG] %s", sData.c_str());
            if (CheckFormatResult(n, sizeof msg, "AppendLog1")) pLogToUdpDebug(msg, size_t(n));
        } else {
            size_t szLen = sData.size() + 64;
            char* msg = static_cast<char*>(platform::hHubHeap.Alloc(szLen));
            if (msg == nullptr) {
                // Without the UDP copy the line still belongs in the file.
                char what[96];
                std::snprintf(what, sizeof what, "%" PRIu64 " bytes of memory in AppendLog", uint64_t(szLen));
                ReportAllocFailure(what, HubHeapValidation());
            } else {
                int n = std::snprintf(msg, szLen, "[LOG] %s", sData.c_str());
                if (CheckFormatResult(n, szLen, "AppendLog2")) pLogToUdpDebug(msg, size_t(n));
                platform::hHubHeap.Free(msg);
            }
        }
    }
    WriteLogLine(bScript ? "/logs/script.log" : "/logs/system.log", sData, "\n");
}

void AppendDebugLog(const string& sData) { WriteLogLine("/logs/debug.log", sData, "\r\n"); }

bool CheckFormatResult(int n, size_t max, const char* sWhere) { return CheckFormatResultAt(n, n, max, sWhere); }

// snprintf returns the length it wanted to write, so a total equal to max already means a cut
// text: with max 1024, 1023 passes and 1024 fails. A max of 0 switches the upper check off. The
// total >= 0 test keeps a negative value from becoming huge in the size_t cast; such a value is
// reported by the third branch.
bool CheckFormatResultAt(int last, int total, size_t max, const char* sWhere) {
    char msg[256];
    if (last < 1) {
        std::snprintf(msg, sizeof msg, "sprintf low value %d in %s", last, sWhere);
    } else if (max != 0 && total >= 0 && size_t(total) >= max) {
        std::snprintf(msg, sizeof msg, "sprintf high value %d/%zu in %s", total, max, sWhere);
    } else if (total < 0) {
        std::snprintf(msg, sizeof msg, "sprintf low value %d in %s", total, sWhere);
    } else {
        return true;
    }
    AppendDebugLog(string(msg));
    return false;
}

string MemoryUsageText() {
    platform::MemoryFigures m;
    if (!platform::ReadMemoryFigures(m)) return string();
    char a[64], b[64], c[64], d[64];
    FormatByteUnits(a, sizeof a, int64_t(m.rss));
    FormatByteUnits(b, sizeof b, int64_t(m.rssPeak));
    FormatByteUnits(c, sizeof c, int64_t(m.vm));
    FormatByteUnits(d, sizeof d, int64_t(m.vmPeak));
    // The fixed characters come to 44 and four figures of at most 63 each to 252, so 296 plus the
    // NUL fit.
    char out[320];
    int n = std::snprintf(out, sizeof out, "\r\nMem usage (Peak): %s (%s)\r\nVM size (Peak): %s (%s)", a, b, c, d);
    if (n < 1 || size_t(n) >= sizeof out) return string();
    return string(out, size_t(n));
}

int HubHeapValidation() { return platform::hHubHeap.Validate(); }

void ReportAllocFailure(const char* sWhat, int iHeapValid) {
    string sMsg("[BUF] Cannot allocate ");
    sMsg += sWhat;
    sMsg += "! ";
    sMsg += string(int32_t(iHeapValid));
    sMsg += MemoryUsageText();
    AppendDebugLog(sMsg);
}

void FatalAllocFailure(const char* sWhat, int iHeapValid) {
    ReportAllocFailure(sWhat, iHeapValid);
    // _Exit runs no destructors or exit handlers, so nothing is saved from a process that has run
    // out of memory. The report is already in the file, which was closed after writing.
    std::_Exit(1);
}

// Only reports: control returns to the caller, which carries on. Names too long for the 256-byte
// buffer are cut.
void ReportFreeFailure(const char* sMember, const char* sMethod, int iError, int iHeapValid) {
    char msg[256];
    std::snprintf(msg, sizeof msg, "[BUF] Cannot deallocate %s in %s! %u %d", sMember, sMethod, unsigned(iError),
                  iHeapValid);
    AppendDebugLog(string(msg));
}

void AddToCommandTrace(const string& sData) {
    if (pCommandTrace != nullptr) pCommandTrace(sData);
}

bool IsExistingFile(const char* sPath) {
    struct stat st {};
    // Anything that exists and is not a directory counts, not just regular files. stat follows
    // symbolic links, so a link to a missing target gives false.
    return stat(sPath, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsExistingDir(const char* sPath) {
    struct stat st {};
    return stat(sPath, &st) == 0 && S_ISDIR(st.st_mode);
}

void DetectOSName() { sOsName = platform::OsName().c_str(); }
