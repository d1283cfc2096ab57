// Heap allocations of the process, counted by a replaced global allocation
// function. Include it in exactly one file of a benchmark or test program; read
// gAllocs before and after the measured work.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

static std::atomic<long> gAllocs{0};

[[gnu::noinline]] void* operator new(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
