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

class QTcpSocket;
class QTimer;

// The built-in update server: a placeholder until the project has one.
inline constexpr const char *UPDATE_CHECK_HOST = "update.quivan.invalid";
inline constexpr uint16_t UPDATE_CHECK_PORT = 80;
inline constexpr uint32_t UPDATE_CHECK_PASSES = 4000;     // receive passes before "timeout."
inline constexpr uint32_t UPDATE_CHECK_PASS_MS = 75;      // pause between two passes
inline constexpr uint32_t UPDATE_CHECK_CONNECT_MS = 30000;  // lookup and connect together
inline constexpr uint32_t UPDATE_CHECK_MAX_REPLY = 1u << 20;  // bytes held of one reply
// The version the hub reports and compares with.
inline constexpr const char *UPDATE_CHECK_OWN_VERSION = "0.4.1.1";

// The request, byte for byte: absolute address, no Host line, CR LF after each line and an
// empty line at the end.
std::string UpdateCheckRequest(const std::string &sHost);

// The Winsock number that the hub's texts print for a socket error Qt reports.
int WsaErrorFromSocketError(QAbstractSocket::SocketError eError);

// The reply rules, apart from the socket. One pass: Room() for the bytes waiting, receive at
// most that many into Tail(), then Took() with the count. Header lines end at a line feed; a
// status line (at least 8 bytes with the feed) that begins with "HTTP" and contains "200" marks
// the reply good; "Content-Length: " (exact case, more than 16 bytes) gives the body length;
// the empty line CR LF ends the headers, which is a failure unless the reply was good and the
// length not 0. The document is taken when exactly that many body bytes are held.
class UpdChckReply {
public:
    enum Step { MORE, DOCUMENT, FAILED };

    UpdChckReply() = default;
    ~UpdChckReply();
    UpdChckReply(const UpdChckReply &) = delete;
    UpdChckReply &operator=(const UpdChckReply &) = delete;

    // Grows the buffer for `szWaiting` bytes (0 counts as 16, more than 1024 as 1024) and
    // returns how many bytes may be received into Tail(); 0 once the reply is over-long (the
    // caller then receives into a scratch buffer and calls Dropped). SIZE_MAX when the buffer
    // cannot grow (the report is in AllocFailure()).
    size_t Room(size_t szWaiting);
    char *Tail() { return sRecvBuf + ui32RecvLen; }
    // `szCount` bytes were received into Tail().
    Step Took(size_t szCount);
    // Bytes received past the limit: counted, never held.
    void Dropped(size_t szCount) { ui32BytesRead += static_cast<uint32_t>(szCount); }

    const char *Held() const { return sRecvBuf; }  // the document after DOCUMENT
    uint32_t HeldLen() const { return ui32RecvLen; }
    uint32_t BytesRead() const { return ui32BytesRead; }
    const std::string &AllocFailure() const { return sAllocFailure; }

private:
    bool ParseHeaders();  // false: the header block ended without a good reply

    char *sRecvBuf = nullptr;
    uint32_t ui32RecvLen = 0;         // held bytes (header lines removed)
    uint32_t ui32RecvSize = 0;        // usable size of sRecvBuf (one byte kept for the zero)
    uint32_t ui32ContentLength = 0;
    uint32_t ui32BytesRead = 0;       // all bytes received, dropped ones too
    bool bOk = false;                 // a status line with "200" was seen
    bool bData = false;               // the header block has ended
    bool bOverLong = false;           // the limit was reached: nothing more is held
    std::string sAllocFailure;
};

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
