// zlib compression for clients that announced ZPipe: "$ZOn|" followed by one
// zlib stream (level 9, the whole input, one final flush). A compressed form
// is only offered when it is shorter than the input.
//
// One instance, ZlibUtility, for the whole process; window thread only. The
// message form returns the shared work buffer, so its result must be used
// before the next compression.
#ifndef QUIVAN_SERVER_ZLIBUTILITY_H
#define QUIVAN_SERVER_ZLIBUTILITY_H

#include <cstdint>

class clsZlibUtility {
public:
    clsZlibUtility();   // a missing work buffer is fatal
    ~clsZlibUtility();
    clsZlibUtility(const clsZlibUtility &) = delete;
    clsZlibUtility &operator=(const clsZlibUtility &) = delete;

    // Message form: the work buffer holding "$ZOn|" + stream; iOutDataLen is
    // its length, or 0 when compression is not used.
    char *CreateZPipe(const char *sInData, const uint32_t &iInDataLen, uint32_t &iOutDataLen);
    // Class-buffer form: the compressed copy in sOutData (grown in 1024-byte
    // steps, possibly moved; returned). Inputs under 100 bytes leave
    // iOutDataLen unchanged; otherwise it is the copy's length or 0.
    char *CreateZPipe(const char *sInData, const uint32_t &iInDataLen, char *sOutData,
                      uint32_t &iOutDataLen, uint32_t &iOutDataSize);
    // List form: as above with the copy grown in steps of szStep.
    char *CreateZPipe(const char *sInData, const uint32_t &iInDataLen, char *sOutData,
                      uint32_t &iOutDataLen, uint32_t &iOutDataSize, const uint32_t &iStep);

private:
    // Compresses into the work buffer; returns the length with "$ZOn|" or 0.
    uint32_t Compress(const char *sInData, const uint32_t &iInDataLen, const char *sSite);

    uint32_t uiZbufferSize;
    char *sZbuffer;
    void *pStream;   // z_stream kept between calls (reset before each use)
};

extern clsZlibUtility *ZlibUtility;

#endif
