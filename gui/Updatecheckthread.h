// The update check's fetch of the version document: one fixed HTTP/1.0 request to the update
// server and the reply rules that accept exactly one kind of answer.
//
// UpdChckThread keeps the shape of a worker (Start, Close, WaitFor, delete) but is an object of
// the window thread: a QTcpSocket does the IPv4 name lookup, the connect, the send and the
// reads without blocking, and a pass timer reads the reply. The window thread never waits:
//  - WaitFor returns at once; Close aborts the socket (a pending lookup is dropped) and nothing
//    of this check reaches the receiver after it.
//  - The lookup and the connect together end after the connect bound (about 30 s by default)
//    with the resolve or the connect error.
//  - The receive passes are bounded by the pass budget (4000 passes of 75 ms by default).
//  - A reply holds at most UPDATE_CHECK_MAX_REPLY bytes; further bytes are counted and dropped,
//    so an endless reply ends as an over-long body does (closed connection or timeout).
// Texts, the document and done reach the receiver as queued calls, in the order they were
// posted, never from inside a call to this object. Traffic goes to the hub's totals when the
// object is deleted.
#pragma once

#include <QAbstractSocket>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "gui/Updatecheckrules.h"

class QTcpSocket;
class QTimer;

// The built-in update server: a placeholder until the project has one.
inline constexpr const char *UPDATE_CHECK_HOST = "update.quivan.invalid";
inline constexpr uint16_t UPDATE_CHECK_PORT = 80;
inline constexpr uint32_t UPDATE_CHECK_PASSES = 4000;     // receive passes before "timeout."
inline constexpr uint32_t UPDATE_CHECK_PASS_MS = 75;      // pause between two passes
inline constexpr uint32_t UPDATE_CHECK_CONNECT_MS = 30000;  // lookup and connect together

// The Winsock number that the hub's texts print for a socket error Qt reports.
int WsaErrorFromSocketError(QAbstractSocket::SocketError eError);

// Where a check's messages go: the main window's three handlers.
class UpdChckReceiver {
public:
    virtual ~UpdChckReceiver() = default;
    virtual void OnUpdateCheckText(const std::string &sText) = 0;
    virtual void OnUpdateCheckData(const std::string &sDocument) = 0;
    virtual void OnUpdateCheckDone() = 0;
};

class UpdChckThread : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::string sHost = UPDATE_CHECK_HOST;
        uint16_t ui16Port = UPDATE_CHECK_PORT;
        uint32_t ui32Passes = UPDATE_CHECK_PASSES;
        uint32_t ui32PassMs = UPDATE_CHECK_PASS_MS;
        uint32_t ui32ConnectMs = UPDATE_CHECK_CONNECT_MS;
    };

    explicit UpdChckThread(UpdChckReceiver *pReceiver);
    UpdChckThread(UpdChckReceiver *pReceiver, Options options);
    // Adds the traffic to ui64RxBytes and ui64TxBytes.
    ~UpdChckThread() override;

    // Begins the lookup. False (and "[ERR] Failed to create new UpdateCheckThread!" in the debug
    // log, nothing posted) when the check cannot begin: no application object, or begun already.
    bool Start();
    // Stops the check: the socket is aborted and nothing more is posted or delivered.
    void Close();
    // Nothing to wait for: the check runs on the window thread.
    void WaitFor() {}
    // One pass of reading and parsing; false when the check has ended.
    bool Receive();

    uint32_t BytesRead() const { return reply.BytesRead(); }
    uint32_t BytesSent() const { return ui32BytesSent; }

private:
    enum Phase { IDLE, LOOKUP, CONNECTING, RECEIVING, ENDED };

    void OnStateChanged(QAbstractSocket::SocketState eState);
    void OnConnected();
    void OnError(QAbstractSocket::SocketError eError);
    void OnConnectBound();
    void OnPass();
    bool SendHeader();

    void Message(const std::string &sText);
    void ErrorMessage(const char *sFormat, int iError, const char *sTag);
    bool PostData(const char *sData, size_t szLen);  // false when it cannot be copied
    void PostDone();
    void Post(std::function<void(UpdChckReceiver *)> call);
    void End();              // done, and nothing more from this check
    void Stop();             // timers and socket off
    void Fail(const char *sWhat);  // an exception in a handler: logged, no done

    template <class F> void Guarded(F &&f);

    UpdChckReceiver *pReceiver;
    Options opts;
    QTcpSocket *sock = nullptr;
    QTimer *passTimer = nullptr;
    QTimer *connectTimer = nullptr;
    UpdChckReply reply;
    uint32_t ui32Passes = 0;
    uint32_t ui32BytesSent = 0;
    QAbstractSocket::SocketError eLastError = QAbstractSocket::UnknownSocketError;
    bool bSocketError = false;
    Phase phase = IDLE;
    bool bTerminated = false;
    char msg[2048];
};

// The check in progress; null when none.
extern UpdChckThread *UpdateCheckThread;
