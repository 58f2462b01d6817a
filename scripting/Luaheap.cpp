#include "scripting/Luaheap.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#include <lua.hpp>

namespace {

// One state's allocator record, the `ud` of its lua_Alloc.
struct StateAlloc {
    LuaHeap *pHeap;
    StateAlloc *prev, *next;  // the heap's open states
    size_t szUsed;
    size_t szCap;             // 0: none
};

}  // namespace

struct LuaHeap {
    StateAlloc *pStates = nullptr;
    size_t szStates = 0;
    size_t szTotal = 0;
};

namespace {

// Lua's allocator contract: nsize 0 frees and returns null; otherwise realloc semantics, and a
// shrink must not fail. Lua turns a null for a growth into its memory error.
void *CountingAlloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    StateAlloc *pState = static_cast<StateAlloc *>(ud);
    if (nsize == 0) {
        if (ptr != nullptr) {
            std::free(ptr);
            pState->szUsed -= osize;
            if (pState->pHeap != nullptr) pState->pHeap->szTotal -= osize;
        }
        return nullptr;
    }
    const size_t szOld = ptr != nullptr ? osize : 0;
    if (nsize > szOld && pState->szCap != 0 && pState->szUsed - szOld + nsize > pState->szCap) {
        return nullptr;
    }
    void *p = std::realloc(ptr, nsize);
    if (p == nullptr) {
        if (nsize > szOld) return nullptr;
        // A shrink that the allocator refuses keeps the old, larger block; it is counted at the
        // size Lua knows it by, which is what Lua hands back when it frees it.
        p = ptr;
    }
    pState->szUsed = pState->szUsed - szOld + nsize;
    if (pState->pHeap != nullptr) pState->pHeap->szTotal = pState->pHeap->szTotal - szOld + nsize;
    return p;
}

StateAlloc *StateOf(lua_State *L) {
    void *ud = nullptr;
    lua_Alloc f = lua_getallocf(L, &ud);
    return f == CountingAlloc ? static_cast<StateAlloc *>(ud) : nullptr;
}

}  // namespace

LuaHeap *luaL_createheap() { return new (std::nothrow) LuaHeap(); }

void luaL_destroyheap(LuaHeap *pHeap) {
    if (pHeap == nullptr) return;
    for (StateAlloc *s = pHeap->pStates; s != nullptr; s = s->next) s->pHeap = nullptr;
    delete pHeap;
}

lua_State *LuaHeapNewState(LuaHeap *pHeap, size_t szCap) {
    StateAlloc *pState = new (std::nothrow) StateAlloc{pHeap, nullptr, nullptr, 0, szCap};
    if (pState == nullptr) return nullptr;
    if (pHeap != nullptr) {
        pState->next = pHeap->pStates;
        if (pHeap->pStates != nullptr) pHeap->pStates->prev = pState;
        pHeap->pStates = pState;
        pHeap->szStates++;
    }
    lua_State *L = lua_newstate(CountingAlloc, pState);
    if (L == nullptr) {
        // lua_newstate freed what it had taken.
        if (pHeap != nullptr) {
            pHeap->pStates = pState->next;
            if (pState->next != nullptr) pState->next->prev = nullptr;
            pHeap->szStates--;
        }
        delete pState;
    }
    return L;
}

void LuaHeapCloseState(lua_State *L) {
    if (L == nullptr) return;
    StateAlloc *pState = StateOf(L);
    lua_close(L);
    if (pState == nullptr) return;
    if (LuaHeap *pHeap = pState->pHeap) {
        if (pState->prev != nullptr) pState->prev->next = pState->next; else pHeap->pStates = pState->next;
        if (pState->next != nullptr) pState->next->prev = pState->prev;
        pHeap->szStates--;
        // Whatever the state still counted (nothing after a clean close) leaves the total.
        pHeap->szTotal -= pState->szUsed;
    }
    delete pState;
}

size_t LuaStateBytes(lua_State *L) {
    const StateAlloc *pState = StateOf(L);
    return pState != nullptr ? pState->szUsed : 0;
}

void LuaStateSetCap(lua_State *L, size_t szCap) {
    if (StateAlloc *pState = StateOf(L)) pState->szCap = szCap;
}

int LuaHeapValidate(const LuaHeap *pHeap) {
    if (pHeap == nullptr) return 1;
    size_t szSum = 0, szCount = 0;
    for (const StateAlloc *s = pHeap->pStates; s != nullptr; s = s->next) {
        if (s->pHeap != pHeap || (s->next != nullptr && s->next->prev != s)) return 0;
        szSum += s->szUsed;
        szCount++;
    }
    return szSum == pHeap->szTotal && szCount == pHeap->szStates ? 1 : 0;
}

size_t LuaHeapCompact(LuaHeap *pHeap) {
    malloc_trim(0);
    return pHeap != nullptr ? pHeap->szTotal : 0;
}

void LuaHeapUsage(const LuaHeap *pHeap, uint32_t &ui32Committed, uint32_t &ui32Uncommitted) {
    const size_t szUsed = pHeap != nullptr ? pHeap->szTotal : 0;
    ui32Committed += szUsed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(szUsed);
    ui32Uncommitted += 0;
}

size_t LuaHeapBytes(const LuaHeap *pHeap) { return pHeap != nullptr ? pHeap->szTotal : 0; }

size_t LuaHeapStates(const LuaHeap *pHeap) { return pHeap != nullptr ? pHeap->szStates : 0; }
