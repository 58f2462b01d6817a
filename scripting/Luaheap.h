// The heap of the Lua states: one counting allocator over the process allocator that every
// script's state is made on, so that the memory reports and the quarter-hourly heap check see
// the scripts' memory apart from the hub's own.
//
// Each state keeps its own count (and an optional cap: a state that would grow past it gets
// Lua's memory error; a shrink or a free never fails). The heap adds up all states. Window
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;
struct LuaHeap;

// Created once by the script manager and destroyed once with it; null when it cannot be made.
LuaHeap *luaL_createheap();
// Releases the heap; states still open on it keep working (they free through their own record).
void luaL_destroyheap(LuaHeap *pHeap);

// A new state whose memory is counted on the heap; szCap 0 means no cap. Null when the state
// cannot be made (not enough memory). Close it only with LuaHeapCloseState.
lua_State *LuaHeapNewState(LuaHeap *pHeap, size_t szCap = 0);
void LuaHeapCloseState(lua_State *L);
// Bytes in use by one state, as its allocator counts them.
size_t LuaStateBytes(lua_State *L);
// Changes the cap of a state made on a heap (0: none).
void LuaStateSetCap(lua_State *L, size_t szCap);

// 1 when the counts agree (the sum of the states' bytes is the heap's total), 0 when damaged.
int LuaHeapValidate(const LuaHeap *pHeap);
// Hands unused memory back to the system; returns the bytes still in use.
size_t LuaHeapCompact(LuaHeap *pHeap);
// For the memory reports: committed bytes (those in use) and uncommitted bytes (always 0 here).
void LuaHeapUsage(const LuaHeap *pHeap, uint32_t &ui32Committed, uint32_t &ui32Uncommitted);
// Bytes in use on the heap (all states together) and the number of open states.
size_t LuaHeapBytes(const LuaHeap *pHeap);
size_t LuaHeapStates(const LuaHeap *pHeap);
