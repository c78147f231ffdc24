// Sanitizer builds: a test program ends only once the threads that are ending have ended.
//
// Qt joins its worker threads (the pool that paints large areas, a group box's frame among them)
// as the application goes, but a joined thread still gives back its thread data after the join,
// from the thread's own exit. LeakSanitizer checks as the program exits and no longer looks at a
// thread that is that far; it would take the data such a thread is still giving back for a leak
// (152 bytes "from libQt6Core", now and then). This waits, at most MaxWaitMs, until this program
// runs on its main thread alone; a thread that stays (none should) only costs that wait.
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

constexpr int MaxWaitMs = 500;
constexpr std::chrono::milliseconds Poll{2};

int threadCount()
{
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

struct WaitForEndingThreads
{
    ~WaitForEndingThreads()
    {
        for (auto waited = std::chrono::milliseconds(0);
             threadCount() > 1 && waited < std::chrono::milliseconds(MaxWaitMs); waited += Poll)
            std::this_thread::sleep_for(Poll);
    }
} waitForEndingThreads;

} // namespace
