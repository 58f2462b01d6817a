#include "platform/Heap.h"

#include <malloc.h>

#include <cstdlib>

namespace platform {

Heap hHubHeap("hub");
Heap hRecvHeap("recv");
Heap hSendHeap("send");

void* Heap::Alloc(size_t size) {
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
