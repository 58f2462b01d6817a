#include "platform/Heap.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Large blocks (the user lists a new user receives, buffers grown for a burst) are mapped on
// their own and unmapped when freed, so that their memory goes back to the system at once. The
// threshold is fixed: left alone, the allocator raises it after the first such block is freed and
// serves the next ones from the heap, where they stay as fragmentation.
const bool bAllocatorTuned = [] {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
    return true;
}();

AllocFailHook pAllocFailHook = nullptr;

}  // namespace

void SetAllocFailHookForTest(AllocFailHook pHook) { pAllocFailHook = pHook; }

Heap hHubHeap("hub");
Heap hRecvHeap("recv");
Heap hSendHeap("send");

void* Heap::Alloc(size_t size) {
    if (pAllocFailHook != nullptr && pAllocFailHook(*this, size)) {
        return nullptr;
    }
    void* p = std::malloc(size ? size : 1);
    if (p) inUse_ += malloc_usable_size(p);
    return p;
}

void* Heap::Realloc(void* p, size_t size) {
    size_t old = p ? malloc_usable_size(p) : 0;
    void* q = std::realloc(p, size ? size : 1);
    if (q) inUse_ += malloc_usable_size(q) - old;
    return q;
}

char* Heap::Copy(const char* sText, const size_t szLen) {
    char* s = static_cast<char*>(Alloc(szLen + 1));
    if (s == nullptr) return nullptr;
    if (szLen != 0) std::memcpy(s, sText, szLen);
    s[szLen] = '\0';
    return s;
}

bool Heap::Free(void* p) {
    if (p == nullptr) return true;
    inUse_ -= malloc_usable_size(p);
    std::free(p);
    return true;
}

size_t Heap::Compact() {
    malloc_trim(0);
    return inUse_;
}

}  // namespace platform
