/*
 * Keeps one process-wide fault plan, with a count for each step kind, in a function-local static.
 * setIoFault installs the plan with zeroed counts, and clearIoFault removes it. ioFaultBefore
 * counts the steps of matching files and, on the planned step, returns the error number or ends
 * the process.
 */
#include "table/IoFault.h"

#include "platform/File.h"

#include <QFileInfo>

#include <array>
#include <optional>

namespace kaorvalis::table {

namespace {

struct ActivePlan
{
    IoFaultPlan plan;
    std::array<int, 6> counts{}; // by IoStep
};

// The engine runs on one thread; a test sets the plan before it starts the work it breaks.
std::optional<ActivePlan>& active()
{
    static std::optional<ActivePlan> plan;
    return plan;
}

} // namespace

void setIoFault(const IoFaultPlan& plan)
{
    active() = ActivePlan{plan, {}};
}

void clearIoFault()
{
    active().reset();
}

int ioStepCount(IoStep step)
{
    if (!active()) {
        return 0;
    }
    return active()->counts[static_cast<std::size_t>(step)];
}

int ioFaultBefore(IoStep step, const QString& path)
{
    if (!active()) {
        return 0;
    }
    ActivePlan& a = *active();
    if (!a.plan.fileName.isEmpty() && QFileInfo(path).fileName().compare(a.plan.fileName, Qt::CaseInsensitive) != 0) {
        return 0;
    }
    // Every kind of step is counted, not only the planned one. With step Write and at 3, the third
    // write returns errorNumber; at 0 never fires because counts start at 1.
    const int n = ++a.counts[static_cast<std::size_t>(step)];
    if (step != a.plan.step || n != a.plan.at) {
        return 0;
    }
    switch (a.plan.fault) {
    case IoFault::None:
        return 0;
    case IoFault::Error:
        return a.plan.errorNumber;
    case IoFault::Exit:
        platform::endProcess(a.plan.exitCode);
    }
    return 0;
}

} // namespace kaorvalis::table
