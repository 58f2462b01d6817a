/*
 * Compresses hub text into one process-wide work buffer that starts with the "$ZOn|" prefix and
 * only ever grows. Compress does the work for the three CreateZPipe forms and reports 0 when the
 * result would not save bytes or an error occurs. One form hands out the work buffer itself; the
 * other two copy the result into a buffer of the caller's, so it outlives the next compression.
 * The zlib stream is set up once and reset per call, so calls must not overlap.
 */
#include "server/Zlibutility.h"

#include <zlib.h>

#include <cstring>

#include "foundation/Logs.h"
#include "platform/Heap.h"

clsZlibUtility *ZlibUtility = nullptr;

namespace {

constexpr uint32_t ZBUFFER_STEP = 262144;
constexpr char ZON[] = "$ZOn|";
// Leaves out the terminating null: the array has 6 bytes, of which 5 are sent.
constexpr uint32_t ZON_LEN = 5;

}  // namespace

clsZlibUtility::clsZlibUtility() : uiZbufferSize(ZBUFFER_STEP), sZbuffer(nullptr), pStream(nullptr) {
    sZbuffer = static_cast<char *>(platform::hHubHeap.Alloc(uiZbufferSize));
    if (sZbuffer == nullptr) {
        FatalAllocFailure((string(uiZbufferSize) + " bytes of memory for sZbuffer in clsZlibclsZlibUtility").c_str(),
                          HubHeapValidation());
    }
    // Written only here. Compress puts its output behind these 5 bytes and relies on Realloc
    // carrying them over when the buffer grows.
    memcpy(sZbuffer, ZON, ZON_LEN);

    z_stream *zs = new z_stream;
    // Zeroed allocator fields make zlib use its own malloc and free.
    memset(zs, 0, sizeof(z_stream));
    if (deflateInit2(zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete zs;
        FatalAllocFailure("zlib deflate stream in clsZlibclsZlibUtility", platform::ValidateProcessHeap());
    }
    pStream = zs;
}

clsZlibUtility::~clsZlibUtility() {
    if (pStream != nullptr) {
        // Releases zlib's internal state, which deleting the z_stream alone would leak.
        deflateEnd(static_cast<z_stream *>(pStream));
        delete static_cast<z_stream *>(pStream);
    }
    if (!platform::hHubHeap.Free(sZbuffer)) {
        ReportFreeFailure("sZbuffer", "clsZlib~clsZlibUtility", 0, HubHeapValidation());
    }
}

uint32_t clsZlibUtility::Compress(const char *sInData, const uint32_t &iInDataLen, const char *sSite) {
    z_stream *zs = static_cast<z_stream *>(pStream);

    // Room for the worst case of incompressible input as well, so that such
    // input is simply not compressed rather than reported as an error.
    const uint64_t ui64Bound = static_cast<uint64_t>(deflateBound(zs, iInDataLen)) + ZON_LEN;
    uint64_t ui64Need = static_cast<uint64_t>(iInDataLen) + 128;
    if (ui64Bound > ui64Need) {
        ui64Need = ui64Bound;
    }
    if (ui64Need > uiZbufferSize) {
        // Counted in 64 bits so that passing 4 GiB shows up below instead of wrapping. A need of
        // 300000 bytes takes 262144 to 524288.
        uint64_t ui64NewSize = uiZbufferSize;
        while (ui64NewSize < ui64Need) {
            ui64NewSize += ZBUFFER_STEP;
        }
        if (ui64NewSize > UINT32_MAX) {
            return 0;
        }
        char *sNew = static_cast<char *>(platform::hHubHeap.Realloc(sZbuffer, static_cast<size_t>(ui64NewSize)));
        if (sNew == nullptr) {
            ReportAllocFailure((string(ui64NewSize) + " bytes of memory for sZbuffer in " + sSite).c_str(),
                               HubHeapValidation());
            return 0;
        }
        sZbuffer = sNew;
        uiZbufferSize = static_cast<uint32_t>(ui64NewSize);
    }

    deflateReset(zs);
    zs->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(sInData));
    zs->avail_in = iInDataLen;
    zs->next_out = reinterpret_cast<Bytef *>(sZbuffer + ZON_LEN);
    zs->avail_out = uiZbufferSize - ZON_LEN;

    // The buffer was sized for the worst case, so a single call must finish the stream; other
    // results count as errors.
    if (deflate(zs, Z_FINISH) != Z_STREAM_END) {
        deflateReset(zs);
        AppendDebugLog("[ERR] deflate error!");
        return 0;
    }

    const uint64_t ui64OutLen = zs->total_out + ZON_LEN;
    // The prefix counts too: a 100-byte input with a 95-byte stream gives 100 and is rejected.
    if (ui64OutLen >= iInDataLen) {
        return 0;
    }
    return static_cast<uint32_t>(ui64OutLen);
}

char *clsZlibUtility::CreateZPipe(const char *sInData, const uint32_t &iInDataLen, uint32_t &iOutDataLen) {
    iOutDataLen = Compress(sInData, iInDataLen, "clsZlibCreateZPipe");
    return sZbuffer;
}

char *clsZlibUtility::CreateZPipe(const char *sInData, const uint32_t &iInDataLen, char *sOutData,
                                  uint32_t &iOutDataLen, uint32_t &iOutDataSize) {
    if (iInDataLen < 100) {
        return sOutData;
    }

    iOutDataLen = Compress(sInData, iInDataLen, "clsZlibCreateZPipe1");
    if (iOutDataLen == 0) {
        return sOutData;
    }

    if (iOutDataLen > iOutDataSize) {
        // Rounds up to one below a multiple of 1024, and the allocation adds one byte that
        // iOutDataSize does not count. For 1500: 1501 / 1024 is 1, so the size is 2047 and 2048
        // bytes are allocated.
        const uint32_t iNewSize = (((iOutDataLen + 1) / 1024) * 1024) + 1023;
        char *sNew = static_cast<char *>(platform::hHubHeap.Realloc(sOutData, iNewSize + 1));
        if (sNew == nullptr) {
            ReportAllocFailure((string(iNewSize + 1) + " bytes of memory for sOutData in clsZlibCreateZPipe1").c_str(),
                               HubHeapValidation());
            iOutDataLen = 0;
            return sOutData;
        }
        // Realloc may have moved the block, so the caller must replace its pointer with the
        // returned one.
        sOutData = sNew;
        iOutDataSize = iNewSize;
    }

    memcpy(sOutData, sZbuffer, iOutDataLen);
    return sOutData;
}

char *clsZlibUtility::CreateZPipe(const char *sInData, const uint32_t &iInDataLen, char *sOutData,
                                  uint32_t &iOutDataLen, uint32_t &iOutDataSize, const uint32_t &iStep) {
    if (iInDataLen < 100) {
        return sOutData;
    }

    iOutDataLen = Compress(sInData, iInDataLen, "clsZlibCreateZPipe2");
    if (iOutDataLen == 0) {
        return sOutData;
    }

    if (iOutDataLen > iOutDataSize) {
        // A step of 0 would keep the loop below from ever ending.
        const uint32_t iGrow = iStep != 0 ? iStep : 1024;
        uint64_t ui64NewSize = iOutDataSize;
        // From 1000 with a step of 1000, a 2500-byte result gives 3000.
        while (ui64NewSize < iOutDataLen) {
            ui64NewSize += iGrow;
        }
        char *sNew = static_cast<char *>(platform::hHubHeap.Realloc(sOutData, static_cast<size_t>(ui64NewSize) + 1));
        if (sNew == nullptr) {
            ReportAllocFailure((string(ui64NewSize + 1) + " bytes of memory for sOutData in clsZlibCreateZPipe2").c_str(),
                               HubHeapValidation());
            iOutDataLen = 0;
            return sOutData;
        }
        sOutData = sNew;
        iOutDataSize = static_cast<uint32_t>(ui64NewSize);
    }

    memcpy(sOutData, sZbuffer, iOutDataLen);
    return sOutData;
}
