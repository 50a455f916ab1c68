// One post broken at each of its steps: a second process ends at every write and every wait for
// the disk of an append and of an edit, as a kill or a power cut would end it, and this process
// makes each step fail as a full disk would. Every state left behind must be one the engine
// promises.

#include "ChangedRow.h"
#include "TableTestSupport.h"

#include "table/IoFault.h"
#include "table/TableError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace kaorvalis::table {

void PrintTo(const IndexEntry& e, std::ostream* out)
{
    *out << e.key.toHex().toStdString() << ' ' << e.record;
}

} // namespace kaorvalis::table

namespace {

const int kCrashExitCode = IoFaultPlan{}.exitCode;

struct ChangeCase
{
    const char* name;
    const char* set; ///< fixture set; nullptr: a table of 20 rows without index, made here
    const char* table;
    std::uint32_t record;   ///< the record edited; 0: an append
    bool splitting = false; ///< the changed row is appended first as often as it takes for this
                            ///< append to split a leaf
};

std::ostream& operator<<(std::ostream& out, const ChangeCase& c)
{
    return out << c.name;
}

// The rows and every tag's keys as the engine reads them, and the bytes after the counted rows.
struct Snapshot
{
    std::vector<std::string> rows;
    std::map<QString, std::vector<IndexEntry>> tags;
    QByteArray tail;
};

struct Steps
{
    int writes = 0;
    int syncs = 0;
};

std::uint32_t headerCount(const QByteArray& file)
{
    std::uint32_t n = 0;
    for (int i = 7; i >= 4; --i) {
        n = (n << 8) | static_cast<unsigned char>(file[i]);
    }
    return n;
}

// Records as hex text, so that a difference prints readably.
std::vector<std::string> rowsOf(Table& t)
{
    std::vector<std::string> rows;
    for (std::uint32_t n = 1, count = t.recordCount(); n <= count; ++n) {
        rows.push_back(t.readRecord(n).toHex().toStdString());
    }
    return rows;
}

auto recordsOf(Table& t)
{
    return [&t](const std::function<void(std::uint32_t, const char*)>& visit) {
        t.scan(1, t.recordCount(), [&](std::uint32_t n, const char* record) {
            visit(n, record);
            return false;
        });
    };
}

Snapshot snapshotOf(const QString& folder, const ChangeCase& c)
{
    auto t = openTable(folder, QLatin1String(c.table));
    Snapshot s;
    s.rows = rowsOf(*t.table);
    if (StructuralIndex* index = t->structuralIndex()) {
        for (const StructuralIndex::Tag& tag : index->tags()) {
            s.tags[tag.header.name] = index->entries(tag.header.name);
        }
    }
    const QByteArray file = readFile(t->filePath());
    s.tail = file.mid(t->layout().headerLength + qsizetype{t->layout().recordLength} * t->recordCount());
    return s;
}

QString copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
    }
    return to;
}

// A table of the layout the sharing tests use, without index.
void writePlainTable(const QString& folder)
{
    std::vector<QByteArray> rows;
    for (int i = 1; i <= 20; ++i) {
        rows.push_back(" " + QByteArray::number(i).rightJustified(10, ' ') +
                       QByteArray::number(i).repeated(60).left(60));
    }
    writeFile(folder + QStringLiteral("/T.DBF"),
              buildTable({{"CODIGO_LAN", 'N', 10}, {"DESCRICAO", 'C', 60}}, rows, 0x03));
}

// The index pages one append of the changed row writes.
int indexWritesOfAnAppend(const QString& folder, const ChangeCase& c)
{
    auto t = openTable(folder, QLatin1String(c.table));
    IoFaultPlan count;
    count.fileName = QFileInfo(t->structuralIndex()->path()).fileName();
    setIoFault(count);
    changeRow(*t.table, 0);
    const int writes = ioStepCount(IoStep::Write);
    clearIoFault();
    return writes;
}

// The folder as it is before the change.
QString prepare(const QTemporaryDir& dir, const ChangeCase& c)
{
    const QString folder = dir.filePath(QStringLiteral("before"));
    if (c.set == nullptr) {
        QDir().mkpath(folder);
        writePlainTable(folder);
    } else {
        copyFolder(copyFixtureSet(dir, QLatin1String(c.set)), folder);
    }
    if (c.splitting) {
        // Appended alike, the rows fill the last leaf of every tag: the first append that writes
        // more index pages than the first one did splits a leaf. The folder gets the appends
        // before that one.
        FixedClock clock(changeMoment());
        const QString trial = copyFolder(folder, dir.filePath(QStringLiteral("trial")));
        const int plain = indexWritesOfAnAppend(trial, c);
        int before = 1;
        while (indexWritesOfAnAppend(trial, c) == plain) {
            if (++before > 500) {
                ADD_FAILURE() << "no append split a leaf";
                return folder;
            }
        }
        auto t = openTable(folder, QLatin1String(c.table));
        for (int i = 0; i < before; ++i) {
            changeRow(*t.table, 0);
        }
    }
    return folder;
}

QProcess* runChild(QObject* parent, const QString& folder, const ChangeCase& c, const char* step, int at)
{
    auto* p = new QProcess(parent);
    p->start(QStringLiteral(TABLE_CHILD), {QStringLiteral("crash"), folder, QLatin1String(c.table),
                                           QString::number(c.record), QLatin1String(step), QString::number(at)});
    EXPECT_TRUE(p->waitForFinished(30000));
    return p;
}

// The change run through to its end by the child, counting its steps; the folder then holds the
// state after the change.
Steps countSteps(QObject* parent, const QString& folder, const ChangeCase& c)
{
    QProcess* p = runChild(parent, folder, c, "write", 0);
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    const QList<QByteArray> counts = p->readAllStandardOutput().trimmed().split(' ');
    EXPECT_EQ(counts.size(), 2);
    return counts.size() == 2 ? Steps{counts[0].toInt(), counts[1].toInt()} : Steps{};
}

std::vector<IndexEntry> keysOf(const std::vector<IndexEntry>& entries, std::uint32_t record, bool of)
{
    std::vector<IndexEntry> picked;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(picked),
                 [&](const IndexEntry& e) { return (e.record == record) == of; });
    return picked;
}

bool holds(const std::vector<IndexEntry>& entries, const IndexEntry& e)
{
    return std::find(entries.begin(), entries.end(), e) != entries.end();
}

// The record of the first live row whose code is the changed row's, found by reading the rows.
std::uint32_t firstChangedCode(Table& t)
{
    for (t.first(); !t.eof(); t.next()) {
        if (t.fieldByName(QStringLiteral("CODIGO_LAN")).asInteger() == kChangedCode) {
            return t.recordNumber();
        }
    }
    return 0;
}

// What checkLeft found: the rows counted, and whether a whole appended row lies after them.
struct Found
{
    std::uint32_t count = 0;
    bool rowAhead = false;
};

enum class Left {
    OldOrNew, ///< a crash: the row old or new, only its own keys missing or stale
    AsBefore, ///< a failed post: rows, header and index as they were
};

// The table opens; the header counts the rows before its end (an append stopped between its row
// and its header leaves that whole row after them, which the next append counts); every row is
// the old one or the new one, whole; every key is of a row in the file and only the changed row's
// keys may be missing or stale, which verifyIndex reports and reindex repairs.
void checkLeft(const QString& folder, const ChangeCase& c, const Snapshot& before, const Snapshot& after, Left left,
               Found* found = nullptr)
{
    OpenTable t;
    try {
        t = openTable(folder, QLatin1String(c.table));
    } catch (const TableError& e) {
        FAIL() << "the table does not open: " << e.message().toStdString();
    }
    const bool append = c.record == 0;
    const std::uint32_t changed = append ? static_cast<std::uint32_t>(before.rows.size()) + 1 : c.record;
    const std::uint32_t count = t->recordCount();
    const QByteArray file = readFile(t->filePath());
    EXPECT_EQ(headerCount(file), count) << "the header counts a row the file does not hold";
    ASSERT_TRUE(count == before.rows.size() || (append && count == after.rows.size())) << count;

    const std::vector<std::string> rows = rowsOf(*t.table);
    const bool isNew = rows.size() >= changed && rows[changed - 1] == after.rows[changed - 1];
    for (std::uint32_t n = 1; n <= count; ++n) {
        if (!(n == changed && isNew)) {
            EXPECT_EQ(rows[n - 1], before.rows[n - 1]) << "record " << n << " is neither old nor new";
        }
    }
    const QByteArray tail = file.mid(t->layout().headerLength + qsizetype{t->layout().recordLength} * count);
    const QByteArray appendedAhead =
        append ? QByteArray::fromHex(QByteArray::fromStdString(after.rows[changed - 1])) + after.tail : QByteArray();
    EXPECT_TRUE(tail == (isNew ? after.tail : before.tail) || (append && !isNew && tail == appendedAhead))
        << "the file ends in " << tail.right(80).toHex().toStdString();
    if (left == Left::AsBefore) {
        EXPECT_FALSE(isNew) << "a failed post left its row";
        EXPECT_EQ(tail.toHex(), before.tail.toHex()) << "a failed append left its row after the counted ones";
    }

    if (!before.tags.empty()) {
        StructuralIndex* index = t->structuralIndex();
        ASSERT_NE(index, nullptr) << "the index does not open";
        bool upToDate = true;
        for (const auto& [name, keysBefore] : before.tags) {
            std::vector<IndexEntry> stored;
            try {
                stored = index->entries(name);
            } catch (const TableError& e) {
                // Pages split apart are written one by one: a crash among them may leave the
                // tree broken, and only after the row is whole.
                EXPECT_TRUE(c.splitting && isNew && left == Left::OldOrNew) << e.message().toStdString();
                upToDate = false;
                continue;
            }
            const std::vector<IndexEntry> expected = index->expectedEntries(*index->findTag(name), recordsOf(*t.table));
            EXPECT_EQ(keysOf(stored, changed, false), keysOf(expected, changed, false))
                << "tag " << name.toStdString() << ": the keys of other rows changed";
            for (const IndexEntry& e : keysOf(stored, changed, true)) {
                EXPECT_LE(e.record, count) << "tag " << name.toStdString() << " has a key for a row not in the file";
                EXPECT_TRUE(holds(keysBefore, e) || holds(after.tags.at(name), e))
                    << "tag " << name.toStdString() << " has a key of neither the old nor the new row";
            }
            if (left == Left::AsBefore) {
                EXPECT_EQ(stored, keysBefore) << "tag " << name.toStdString() << " kept a failed post's keys";
            }
            upToDate = upToDate && stored == expected;
        }
        if (upToDate) {
            EXPECT_NO_THROW(t->verifyIndex());
        } else {
            EXPECT_THROW(t->verifyIndex(), TableError);
        }
        EXPECT_NO_THROW(t->reindex());
        EXPECT_NO_THROW(t->verifyIndex()) << "after reindex";
        EXPECT_EQ(rowsOf(*t.table), rows) << "reindex changed rows";
    }
    const std::uint32_t first = firstChangedCode(*t.table);
    EXPECT_EQ(t->locate(QStringLiteral("CODIGO_LAN"), kChangedCode), first != 0);
    if (first != 0) {
        EXPECT_EQ(t->recordNumber(), first);
    }
    if (found != nullptr) {
        *found = {count, append && !isNew && tail == appendedAhead};
    }
}

class CrashPoints : public ::testing::TestWithParam<ChangeCase>
{
protected:
    QTemporaryDir m_dir;
    QObject m_processes;
};

TEST_P(CrashPoints, EveryStepLeavesATableThatOpensWithTheRowOldOrNew)
{
    const ChangeCase& c = GetParam();
    const QString beforeFolder = prepare(m_dir, c);
    const Snapshot before = snapshotOf(beforeFolder, c);
    const QString afterFolder = copyFolder(beforeFolder, m_dir.filePath(QStringLiteral("after")));
    const Steps steps = countSteps(&m_processes, afterFolder, c);
    const Snapshot after = snapshotOf(afterFolder, c);
    ASSERT_GE(steps.writes, 1);
    ASSERT_GE(steps.syncs, 1);

    for (const auto& [step, total] : {std::pair{"write", steps.writes}, std::pair{"sync", steps.syncs}}) {
        for (int at = 1; at <= total; ++at) {
            SCOPED_TRACE(::testing::Message() << "ended before " << step << " " << at << " of " << total);
            const QString folder =
                copyFolder(beforeFolder, m_dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(step)).arg(at)));
            QProcess* child = runChild(&m_processes, folder, c, step, at);
            ASSERT_EQ(child->exitCode(), kCrashExitCode) << child->readAllStandardError().toStdString();
            Found found;
            checkLeft(folder, c, before, after, Left::OldOrNew, &found);
            // Another engine reads the table too; dbfread reads on to the end of the file, so it
            // also sees a row appended ahead of its header.
            const QByteArray theirs = runPython(QStringLiteral(R"PY(
import sys
from dbfread import DBF
table = DBF(sys.argv[1])
print(len(list(table)) + len(list(table.deleted)))
)PY"),
                                                {folder + QLatin1Char('/') + QLatin1String(c.table)});
            EXPECT_EQ(theirs.trimmed().toUInt(), found.count + (found.rowAhead ? 1 : 0));
        }
    }
}

class WriteFailures : public ::testing::TestWithParam<ChangeCase>
{
protected:
    QTemporaryDir m_dir;
    QObject m_processes;
};

TEST_P(WriteFailures, EveryFailedStepRaisesAndLeavesTheTableAsBefore)
{
    const ChangeCase& c = GetParam();
    const QString beforeFolder = prepare(m_dir, c);
    const Snapshot before = snapshotOf(beforeFolder, c);
    const QString afterFolder = copyFolder(beforeFolder, m_dir.filePath(QStringLiteral("after")));
    const Steps steps = countSteps(&m_processes, afterFolder, c);
    const Snapshot after = snapshotOf(afterFolder, c);
    const QString reason = QString::fromLocal8Bit(std::strerror(ENOSPC));

    for (const auto& [step, total] : {std::pair{IoStep::Write, steps.writes}, std::pair{IoStep::Sync, steps.syncs}}) {
        for (int at = 1; at <= total; ++at) {
            const char* stepName = step == IoStep::Write ? "write" : "sync";
            SCOPED_TRACE(::testing::Message() << stepName << " " << at << " of " << total << " failed");
            const QString folder =
                copyFolder(beforeFolder, m_dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(stepName)).arg(at)));
            {
                FixedClock clock(changeMoment());
                auto t = openTable(folder, QLatin1String(c.table));
                IoFaultPlan plan;
                plan.step = step;
                plan.at = at;
                plan.fault = IoFault::Error;
                plan.errorNumber = ENOSPC;
                setIoFault(plan);
                try {
                    changeRow(*t.table, c.record);
                    ADD_FAILURE() << "no error";
                } catch (const TableError& e) {
                    const QString text = e.message();
                    EXPECT_TRUE(text.startsWith(step == IoStep::Write ? QStringLiteral("Cannot write to the table ")
                                                                      : QStringLiteral("Cannot write the table ")) &&
                                text.contains(folder) && text.endsWith(QStringLiteral(": %1.").arg(reason)))
                        << text.toStdString();
                }
                clearIoFault();
                t->cancel();
                EXPECT_EQ(t->state(), Table::State::Browse);
            }
            checkLeft(folder, c, before, after, Left::AsBefore);

            // The table takes the same change again once the disk does.
            FixedClock clock(changeMoment());
            auto t = openTable(folder, QLatin1String(c.table));
            changeRow(*t.table, c.record);
            EXPECT_EQ(rowsOf(*t.table), after.rows);
            if (t->structuralIndex() != nullptr) {
                EXPECT_NO_THROW(t->verifyIndex());
            }
        }
    }
}

const auto kChanges = ::testing::Values(
    ChangeCase{"AppendToIndexedTable", "erp", "TEFMOV.DBF", 0}, ChangeCase{"EditOfIndexedRow", "erp", "TEFMOV.DBF", 9},
    ChangeCase{"AppendThatSplitsLeaves", "erp", "TEFMOV.DBF", 0, true},
    ChangeCase{"AppendToPlainTable", nullptr, "T.DBF", 0}, ChangeCase{"EditOfPlainRow", nullptr, "T.DBF", 5});

const auto kChangeName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Post, CrashPoints, kChanges, kChangeName);
INSTANTIATE_TEST_SUITE_P(Post, WriteFailures, kChanges, kChangeName);

} // namespace
