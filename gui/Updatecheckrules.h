// The update check's rules, apart from the socket and the window: the fixed HTTP/1.0 request,
// the reply's header and body rules, and the version document with its comparison and the lines
// the window shows. No Qt: the window's units and the fuzz targets use them alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t UPDATE_CHECK_MAX_REPLY = 1u << 20;  // bytes held of one reply
// The version the hub reports and compares with.
inline constexpr const char *UPDATE_CHECK_OWN_VERSION = "0.4.1.1";

// sWhat ("[BUF] Cannot ... ! ") followed by the process heap's validation and the memory figures.
std::string UpdateCheckBufReport(const std::string &sWhat);

// The request, byte for byte: absolute address, no Host line, CR LF after each line and an
// empty line at the end.
std::string UpdateCheckRequest(const std::string &sHost);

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
    // returns how many bytes may be received into Tail(), never more than keep the held bytes
    // within UPDATE_CHECK_MAX_REPLY; 0 once that many are held (the reply is over-long: the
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

// The version document: its three elements, the version read as "%d.%d.%d.%d" reads it (each
// number saturating instead of overflowing), the comparison with the hub's own version and the
// lines the window adds.
namespace UpdateCheckNews {

// Four numbers as sscanf's "%d.%d.%d.%d" reads them (blanks before each number, a sign, and
// anything after the fourth accepted); a number past the 32-bit range stays at its limit.
bool ReadVersion(const char *sText, int32_t (&iVersion)[4]);

enum Kind { FAILURE, NO_NEWS, NEWER };

struct Document {
    std::string sVersion, sReleased, sChanges;
};

// Parses the document and compares its version with the hub's own.
Kind Read(const char *sDocument, Document &doc);

// The Changes text as lines: "|" ends a line and takes the character after it along; the first
// character of a new line is never taken as a "|".
std::vector<std::string> ChangesLines(const std::string &sChanges);

struct Outcome {
    std::vector<std::string> lines;  // to add, in order
    bool bClose = false;             // an automatic window closes
    bool bStays = false;             // news: the window is no longer automatic
};
// What ParseXml does with `sDocument` in a window whose automatic flag is `bAutomatic`.
Outcome Lines(const char *sDocument, bool bAutomatic);

}  // namespace UpdateCheckNews
