/*
 * Keeps the free cores in one atomic counter: a worker takes its core unconditionally, a lease
 * takes only what is free, and each destructor gives back what was taken.
 */
#include "engine/cpu_budget.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace {

// The cores this process may run on (fewer than the machine's under taskset or a container).
int machineCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace

CpuBudget &CpuBudget::shared()
{
    static CpuBudget budget(0);
    return budget;
}

CpuBudget::CpuBudget(int cores) : coreCount(cores > 0 ? cores : machineCores()), freeCores(coreCount.load()) {}

void CpuBudget::setCores(int cores)
{
    const int count = cores > 0 ? cores : machineCores();
    const int before = coreCount.exchange(count);
    // Adding the difference keeps cores already held counted: going from 8 cores to 4 with 6 held
    // moves freeCores from 2 to -2.
    freeCores += count - before;
}

CpuBudget::Worker::Worker(CpuBudget &budget) : budget(budget)
{
    --budget.freeCores;
}

CpuBudget::Worker::~Worker()
{
    ++budget.freeCores;
}

CpuBudget::Lease::Lease(int wanted, CpuBudget &budget) : budget(budget)
{
    int available = budget.freeCores.load();
    while (wanted > 0 && available > 0) {
        const int take = std::min(wanted, available);
        // A failed exchange reloads available, so the loop retries with the current figure and
        // stops once nothing is free.
        if (budget.freeCores.compare_exchange_weak(available, available - take)) {
            count = take;
            break;
        }
    }
}

CpuBudget::Lease::~Lease()
{
    budget.freeCores += count;
}
