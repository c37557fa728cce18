#pragma once

// Resident memory of this process in KiB, now (VmRSS) and at its peak (VmHWM), as Linux reports
// it in /proc/self/status; -1 where the system does not say.
struct ResidentMemory
{
    long nowKiB = -1;
    long peakKiB = -1;
};

ResidentMemory residentMemory();
