#pragma once

// Makes one later operator new throw std::bad_alloc, on the calling thread. Only allocations made
// directly by the plugin's module or Trindle's count: Qt's code is not written to let an exception
// pass. Replaces the global operator new of the program that links it.
class AllocationFault {
public:
    // The allocation after the next count ones fails.
    static void failAfter(int count);
    static void disarm();
    static bool happened();
};
