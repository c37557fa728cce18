#pragma once

// Hands back to the system, a moment from now, the memory the heap holds free. After a list of
// thousands of objects replaced another, glibc keeps the old list's and the answer's pages
// inside the heap, where they count as the app's memory until something reuses them. Many calls
// in that moment cost one pass.
void releaseFreedHeapSoon();
