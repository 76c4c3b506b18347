#pragma once

#include <atomic>

// The cores of the machine, shared by every busy worker and every inner thread pool (raw decode,
// DNG tiles, row copy, histogram), so that together they never run more threads than cores.
// A busy worker holds one core for its own thread; a pool asks for extra cores, gets what is
// free at that moment and gives it back when it ends. What the threads compute never depends on
// how many there are.
class CpuBudget
{
public:
    static CpuBudget &shared();

    explicit CpuBudget(int cores);
    // 0 sets the number of cores the machine has.
    void setCores(int cores);
    int cores() const { return coreCount.load(); }
    // Cores held by no thread right now (negative for a moment when more workers start than there
    // are cores).
    int free() const { return freeCores.load(); }

    // Held by a worker while it converts: its own thread's core.
    class Worker
    {
    public:
        explicit Worker(CpuBudget &budget = CpuBudget::shared());
        ~Worker();
        Worker(const Worker &) = delete;
        Worker &operator=(const Worker &) = delete;

    private:
        CpuBudget &budget;
    };

    // Up to `wanted` extra cores, as many as are free; fewer, even none, under load.
    class Lease
    {
    public:
        explicit Lease(int wanted, CpuBudget &budget = CpuBudget::shared());
        ~Lease();
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        int extra() const { return count; }
        // Threads for a pool that the calling thread works in too.
        unsigned threads() const { return unsigned(count) + 1; }

    private:
        CpuBudget &budget;
        int count = 0;
    };

private:
    std::atomic<int> coreCount;
    std::atomic<int> freeCores;
};
