#pragma once

#include <QString>

#include <cerrno>

namespace kaorvalis::table {

/// The steps of a table file that a test can count and break: every positioned write (one per
/// TableFile::writeExactly, however many system calls it takes) and every wait for the disk
/// (TableFile::flush). Tables and indexes alike pass through them. Reads (one per positioned
/// read), questions for the file's size, and the files created new or removed are counted too, so
/// a test can hold an operation to what it does on the disk.
enum class IoStep {
    Write,
    Sync,
    Read,
    Size,
    Create,
    Remove,
};

enum class IoFault {
    None,  ///< the steps are only counted
    Error, ///< that one step fails with errorNumber as the system call would: a TableError, nothing written
    Exit,  ///< the process ends before the step with _exit(exitCode): nothing more is written or flushed and no
           ///< destructor runs, as when the program is killed or the power goes
};

/// The I/O seam of the engine: a countdown over the steps of every TableFile of the process,
/// optionally of one file name only. Without a plan the files do their real work and count nothing.
struct IoFaultPlan
{
    IoStep step = IoStep::Write;
    int at = 0; ///< the 1-based number of the step of that kind, counted from setIoFault; 0: never
    IoFault fault = IoFault::None;
    int errorNumber = EIO;
    int exitCode = 86;
    QString fileName; ///< only files of this name count (any case, no folder); empty: every file
};

/// Installs the plan; the counts start again from zero.
void setIoFault(const IoFaultPlan& plan);
void clearIoFault();
/// The steps of a kind the plan's files took since setIoFault (0 without a plan).
int ioStepCount(IoStep step);

/// For TableFile, before each step: 0 to go on, or the error number the step must fail with.
/// Ends the process when the plan says so.
int ioFaultBefore(IoStep step, const QString& path);

} // namespace kaorvalis::table
