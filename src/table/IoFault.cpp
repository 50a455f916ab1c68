#include "table/IoFault.h"

#include <QFileInfo>

#include <optional>

#include <unistd.h>

namespace kaorvalis::table {

namespace {

struct ActivePlan
{
    IoFaultPlan plan;
    int writes = 0;
    int syncs = 0;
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
    active() = ActivePlan{plan, 0, 0};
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
    return step == IoStep::Write ? active()->writes : active()->syncs;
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
    const int n = step == IoStep::Write ? ++a.writes : ++a.syncs;
    if (step != a.plan.step || n != a.plan.at) {
        return 0;
    }
    switch (a.plan.fault) {
    case IoFault::None:
        return 0;
    case IoFault::Error:
        return a.plan.errorNumber;
    case IoFault::Exit:
        ::_exit(a.plan.exitCode);
    }
    return 0;
}

} // namespace kaorvalis::table
