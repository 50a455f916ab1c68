// A second program on the same tables, for the tests of sharing: it appends, edits and holds
// rows through the engine while the test process works on the same file.
//
//   table_child append FOLDER TABLE COUNT FIRST   append COUNT rows, CODIGO_LAN = FIRST, FIRST+1, ...
//   table_child hold FOLDER TABLE RECORD          edit RECORD, print "locked", wait until killed
//   table_child crash FOLDER TABLE RECORD STEP AT the changed row of ChangedRow.h posted to RECORD (0:
//                                                 appended); the process ends with code 86 before
//                                                 the AT-th step (write or sync) of its files, or,
//                                                 with AT 0, prints "WRITES SYNCS" it took
//   table_child mix FOLDER TABLE COUNT FIRST      COUNT times: append a row (CODIGO_LAN = FIRST + i),
//                                                 then edit it (CODIGO_LAN + 500000, STATUS "E")
//   table_child reopen FOLDER TABLE STEP AT       open the table, which finishes a post a crash left
//                                                 noted, ending as crash does before the AT-th step
//
// Every row written carries its number in CODIGO_LAN and the same number, repeated, in
// DESCRICAO, so that a reader can tell a whole row from a mixed one.

#include "ChangedRow.h"

#include "core/Seams.h"
#include "table/Connection.h"
#include "table/IoFault.h"
#include "table/Table.h"
#include "table/TableError.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace kaorvalis;
using namespace kaorvalis::table;

namespace {

QString pattern(int value)
{
    return QString::number(value).repeated(60).left(60);
}

void writeRow(Table& table, int value)
{
    table.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(value);
    table.fieldByName(QStringLiteral("DESCRICAO")).setText(pattern(value));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: table_child append|mix|hold|crash|reopen FOLDER TABLE ...\n");
        return 2;
    }
    const QString command = QString::fromLocal8Bit(argv[1]);
    Connection connection;
    connection.setFolder(QString::fromLocal8Bit(argv[2]));
    Table table;
    table.setConnection(&connection);
    table.setTableName(QString::fromLocal8Bit(argv[3]));
    try {
        if (command == u"reopen" && argc == 6) {
            IoFaultPlan plan;
            plan.step = QString::fromLocal8Bit(argv[4]) == u"sync" ? IoStep::Sync : IoStep::Write;
            plan.at = std::atoi(argv[5]);
            plan.fault = plan.at == 0 ? IoFault::None : IoFault::Exit;
            setIoFault(plan);
            table.open();
            std::printf("%d %d\n", ioStepCount(IoStep::Write), ioStepCount(IoStep::Sync));
            return 0;
        }
        table.open();
        if (command == u"append" && argc == 6) {
            const int count = std::atoi(argv[4]);
            const int first = std::atoi(argv[5]);
            for (int i = 0; i < count; ++i) {
                table.append();
                writeRow(table, first + i);
                table.post();
            }
            return 0;
        }
        if (command == u"mix" && argc == 6) {
            const int count = std::atoi(argv[4]);
            const int first = std::atoi(argv[5]);
            for (int i = 0; i < count; ++i) {
                table.append();
                writeRow(table, first + i);
                table.post();
                if (!table.goToRecord(table.recordNumber())) {
                    return 3;
                }
                table.edit();
                table.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(first + i + 500000);
                table.fieldByName(QStringLiteral("STATUS")).setText(u"E");
                table.post();
            }
            return 0;
        }
        if (command == u"crash" && argc == 7) {
            seams::setClockHandler([] { return testing::changeMoment(); });
            const QString step = QString::fromLocal8Bit(argv[5]);
            IoFaultPlan plan;
            plan.step = step == u"sync" ? IoStep::Sync : IoStep::Write;
            plan.at = std::atoi(argv[6]);
            plan.fault = plan.at == 0 ? IoFault::None : IoFault::Exit;
            setIoFault(plan);
            testing::changeRow(table, static_cast<std::uint32_t>(std::atoi(argv[4])));
            std::printf("%d %d\n", ioStepCount(IoStep::Write), ioStepCount(IoStep::Sync));
            return 0;
        }
        if (command == u"hold" && argc == 5) {
            if (!table.goToRecord(static_cast<std::uint32_t>(std::atoi(argv[4])))) {
                return 3;
            }
            table.edit();
            std::printf("locked\n");
            std::fflush(stdout);
            for (;;) {
                ::pause();
            }
        }
    } catch (const TableError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
