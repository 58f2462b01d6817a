// The hub's heaps. On Linux every heap is the process allocator; a Heap only keeps the figures
// the memory reports and statistics print (bytes in use), so reports read the same as they would
// with private heaps. All heaps are used from the main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

class Heap {
public:
    explicit Heap(const char* name) : name_(name) {}
    // Like malloc/realloc/free; Free(nullptr) is a no-op and returns true.
    void* Alloc(size_t size);
    void* Realloc(void* p, size_t size);
    bool Free(void* p);
    // A copy of szLen bytes of sText and a NUL (inner NULs are copied too); nullptr when the
    // allocation fails, for the caller to report. The one way a text is copied to a heap.
    char* Copy(const char* sText, size_t szLen);
    // 1 when the heap is sound (always, with the process allocator), 0 when damaged.
    int Validate() const { return 1; }
    // Returns unused memory to the system where the allocator can; returns bytes still in use.
    size_t Compact();
    size_t BytesInUse() const { return inUse_; }

    const char* Name() const { return name_; }

private:
    const char* name_;
    size_t inUse_ = 0;
};

// Tests only: while a hook is set, an Alloc for which it answers true fails (gives nullptr), so
// that the paths of a refused allocation can be driven. Null (the default) fails nothing.
using AllocFailHook = bool (*)(const Heap& heap, size_t size);
void SetAllocFailHookForTest(AllocFailHook pHook);

// hHubHeap: the hub's own heap (process lifetime). The receive and send heaps of a serving run.
extern Heap hHubHeap;
extern Heap hRecvHeap;
extern Heap hSendHeap;
// Validation result of the process heap for reports about objects made with new.
inline int ValidateProcessHeap() { return 1; }

}  // namespace platform
