// Counts the allocations of a stretch of code. A program that links this
// replaces the global allocator, so only the allocation tests link it, each
// as a program of its own.
#pragma once

namespace dalmora::test {

void StartCountingAllocations();
// The number of allocations since StartCountingAllocations().
long StopCountingAllocations();

} // namespace dalmora::test
