// The hub's process-wide texts and its reporting services: the three logs, the check that guards
// every formatting into a fixed buffer, memory reports, the command trace and file tests.
// Nothing here fails loudly: a log line that cannot be written is dropped.
#pragma once

#include <cstddef>

#include "foundation/Qvstring.h"

// Filled at start-up: the hub's folder (no final '/'), its scripts folder ("<hub>/scripts/"),
// the program title, the folder as handed to scripts ("<hub>/"), and the system's name.
extern string sHubPath, sScriptPath, sHubTitle, sLuaPath, sOsName;

// Appends "dd.mm.yyyy hh:mm:ss - <line>\n" to logs/script.log (bScript) or logs/system.log;
// a system-log line also goes to the UDP debug listeners as "[LOG] <line>". Main thread only.
void AppendLog(const string& sData, const bool& bScript = false);
// Appends "dd.mm.yyyy hh:mm:ss - <line>\r\n" to logs/debug.log. Any thread.
void AppendDebugLog(const string& sData);

// True when 1 <= n and (max == 0 or n < max); otherwise writes "sprintf low value ..." or
// "sprintf high value .../max in <where>" to the debug log and returns false.
bool CheckFormatResult(int n, size_t max, const char* sWhere);
// The same for text built in several steps: the low check on `last`, the high one on `total`.
bool CheckFormatResultAt(int last, int total, size_t max, const char* sWhere);

// "\r\nMem usage (Peak): a (b)\r\nVM size (Peak): c (d)", or empty when unavailable.
string MemoryUsageText();
// Validation result of the hub's heap (1 sound, 0 damaged), as reports print it.
int HubHeapValidation();
// "[BUF] Cannot allocate <what>! <heap> <memory figures>" to the debug log.
void ReportAllocFailure(const char* sWhat, int iHeapValid);
// The same report, then the process ends with exit code 1.
[[noreturn]] void FatalAllocFailure(const char* sWhat, int iHeapValid);
// "[BUF] Cannot deallocate <member> in <method>! <error> <heap>" to the debug log.
void ReportFreeFailure(const char* sMember, const char* sMethod, int iError, int iHeapValid);

// Appends the text to the users and chat window's command trace when that window is open.
void AddToCommandTrace(const string& sData);

bool IsExistingFile(const char* sPath);
bool IsExistingDir(const char* sPath);
// Sets sOsName.
void DetectOSName();

// Wiring for the neighbours the logs feed (set by their owners; null when absent).
// pLogToUdpDebug receives "[LOG] ..." lines; pCommandTrace receives command-trace text.
extern void (*pLogToUdpDebug)(const char* sMsg, size_t szLen);
extern void (*pCommandTrace)(const string& sData);
