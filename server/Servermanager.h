// The hub's life cycle: process start-up and close, start and stop of serving, the listening
// threads' port changes and suspension, the one-second statistics timer and the hub-list
// registration timer; plus the process globals they keep.
//
// Everything runs on the main (window) thread. Worker threads read only ui64UptimeTick,
// ui32Online and ui64HubShare, which are atomic for that reason.
#pragma once

#include <atomic>
#include <cstdint>

class ServerThread;

// Serving state.
extern bool bServing;           // the hub serves
extern bool bStopRequested;     // from the stop request until the service loop completes it
extern bool bRestartAfterStop;  // a completed stop starts serving again
extern bool bCloseAfterStop;    // a completed stop closes the program

// Command-line switches.
extern bool bAutoStartSwitch, bNoAutoStartSwitch, bNoTraySwitch, bNoKeyCheckSwitch;

// Counters of the serving run.
extern uint64_t ui64RxBytes, ui64TxBytes, ui64ZlibSavedBytes;
extern std::atomic<uint64_t> ui64HubShare;
extern uint32_t ui32Accepted, ui32Closed, ui32OnlinePeak;
extern std::atomic<uint32_t> ui32Online;
extern std::atomic<uint64_t> ui64UptimeTick;  // seconds of serving: the time base of every interval
extern int64_t tStartTime;                    // calendar time of the last start of serving
extern uint64_t ui64Days, ui64Hours, ui64Mins;  // kept by the service loop
extern uint8_t ui8SearchCycle;                  // the service loop's search sub-cycle

// Traffic statistics, refreshed every second while serving.
extern uint32_t ui32RxPerSecond, ui32TxPerSecond;  // during the last second
extern uint32_t ui32Rx60, ui32Tx60;                // during the last 60 seconds
extern double dCpuLast60;                          // processor seconds used in the last 60 s
extern uint8_t ui8StatsSlot;                       // slot 0..59 of the rings below
extern double dCpuRing[60];
extern uint32_t ui32RxRing[60], ui32TxRing[60];
extern uint64_t ui64LastRxBytes, ui64LastTxBytes;
extern bool bProcessTimes;  // the processor time can be read

extern char sHubIP[16];  // the hub's IPv4 address as dotted text; empty when not resolved

// The listening threads, in port order.
extern ServerThread *ServersS, *ServersE;

// Welcome line (hub name, uptime, users online) into the caller's 1024-byte buffer; returns its
// length, or 0 with an empty buffer when it does not fit.
size_t GetWlcmMsg(char *sBuf);

namespace ServerMan {

// Reads the switches from the command line: tokens cut at every single space; a token sets a
// switch when it equals "/notray", "/autostart", "/noautostart" or "/nokeycheck", ignoring case.
void ParseCommandLine(const char *sCmdLine);
void ParseCommandLine(int argc, char **argv);  // argv[1..] joined by single spaces

// The process-wide start-up; needs sHubPath set and the main loop installed.
void Initialize();

bool StartServer();                 // false when serving did not start (the operator was told)
void StopServer();                  // begin the stop
void FinalStop(bool bDeleteLoop);   // complete it; true from the service loop's tick
void FinalClose();                  // save and free everything; the main loop then quits

void UpdateServers();               // listeners in line with the port list (TCPPorts changed)
void SuspendAccepts(int32_t iSeconds);  // 0: until resumed
void ResumeAccepts();
void UpdateAutoRegState();          // AutoRegister changed
void RestartUdpReceiver(uint16_t ui16Port);  // UDPPort changed; 0 stops the receiver only

void OnSecondTimer();
void OnRegTimer();

}  // namespace ServerMan
