// Watches heap allocations: their sizes, so that a test can show that a
// parser of untrusted bytes allocates no more than its input describes (a
// bomb or a lying length must fail before memory is spent on it), and their
// number, so that a hot path can be shown to allocate nothing.
//
// The sizes come from the address sanitizer's allocation hooks, so they are
// observable only in a build with the address sanitizer (the dev preset);
// elsewhere AllocationSizesObservable() is false and the tests skip.
#pragma once

#include <cstddef>
#include <functional>

namespace testkit {

bool AllocationSizesObservable();

// The largest single allocation made, on any thread, while fn runs. Only one
// measurement may run at a time.
size_t LargestAllocationDuring(const std::function<void()>& fn);
// The number of heap allocations made, on any thread, while fn runs.
size_t AllocationsDuring(const std::function<void()>& fn);

}  // namespace testkit
