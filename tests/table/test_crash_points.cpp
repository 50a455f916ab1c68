// One post broken at each of its steps: a second process ends at every write and every wait for
// the disk of an append and of an edit, as a kill or a power cut would end it, and this process
// makes each step fail as a full disk would. Every state left behind must be one the engine
// promises: with an index, the next open finishes the post from its note, and that open is broken
// at each of its own steps too.

#include "ChangedRow.h"
#include "TableTestSupport.h"

#include "table/IoFault.h"
#include "table/PostNote.h"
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
    bool splitting = false; ///< the table first gets as many changes of the same kind as it takes
                            ///< for this one to split a leaf; an edit changes a row appended last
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

/// Every write, then every sync, numbered from 1: `visit(step, at)` under a trace that says
/// "<what> ended before <step> <at> of <total>".
template <typename Visit> void forEachStep(const Steps& steps, const char* what, Visit&& visit)
{
    for (const auto& [step, total] : {std::pair{"write", steps.writes}, std::pair{"sync", steps.syncs}}) {
        for (int at = 1; at <= total; ++at) {
            SCOPED_TRACE(::testing::Message() << what << " ended before " << step << " " << at << " of " << total);
            visit(step, at);
        }
    }
}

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

// A row unlike the changed one in every key, appended last: edited into the changed row, its new
// keys go where an append's keys go, after every other key of the same value.
void appendOtherRow(Table& t)
{
    t.append();
    const auto set = [&](const char* column, const auto& write) {
        if (Field* f = t.findField(QLatin1String(column))) {
            write(*f);
        }
    };
    set("CODIGO_LAN", [](Field& f) { f.setInteger(kChangedCode - 1); });
    set("DESCRICAO", [](Field& f) { f.setText(QStringLiteral("776").repeated(20)); });
    set("STATUS", [](Field& f) { f.setText(QStringLiteral("G")); });
    set("DOC_NO", [](Field& f) { f.setText(QStringLiteral("Other-776")); });
    set("DATA_REG", [](Field& f) { f.setDateTime(changeMoment().addDays(-400)); });
    t.post();
}

// Runs the change, an edit on a row appended for it; answers the record it changed and whether
// it took a new page for the index (a leaf split).
std::pair<std::uint32_t, bool> changeOnce(Table& t, bool edit)
{
    std::uint32_t record = 0;
    if (edit) {
        appendOtherRow(t);
        record = t.recordCount();
    }
    const QString index = t.structuralIndex()->path();
    const qint64 size = QFileInfo(index).size();
    changeRow(t, record);
    return {record, QFileInfo(index).size() > size};
}

// The folder as it is before the change, and the record the change edits (0: it appends).
struct Prepared
{
    QString folder;
    std::uint32_t record = 0;
};

Prepared prepare(const QTemporaryDir& dir, const ChangeCase& c)
{
    const QString folder = dir.filePath(QStringLiteral("before"));
    if (c.set == nullptr) {
        QDir().mkpath(folder);
        writePlainTable(folder);
    } else {
        copyFolder(copyFixtureSet(dir, QLatin1String(c.set)), folder);
    }
    if (!c.splitting) {
        return {folder, c.record};
    }
    // Changed alike, the rows fill the last leaf of every tag until the change splits it. A trial
    // copy is changed until a change splits; the folder is the trial as it was before that change
    // (the test checks that the change splits there too).
    FixedClock clock(changeMoment());
    const bool edit = c.record != 0;
    const QString trialFolder = copyFolder(folder, dir.filePath(QStringLiteral("trial")));
    const QString splitting = dir.filePath(QStringLiteral("splitting"));
    {
        auto trial = openTable(trialFolder, QLatin1String(c.table));
        for (int changes = 0;; ++changes) {
            QDir(splitting).removeRecursively();
            copyFolder(trialFolder, splitting);
            if (changeOnce(*trial.table, edit).second) {
                break;
            }
            if (changes == 500) {
                ADD_FAILURE() << "no change split a leaf";
                break;
            }
        }
    }
    if (!edit) {
        return {splitting, 0};
    }
    auto t = openTable(splitting, QLatin1String(c.table));
    appendOtherRow(*t.table);
    return {splitting, t->recordCount()};
}

QProcess* runChild(QObject* parent, const QString& folder, const ChangeCase& c, std::uint32_t record, const char* step,
                   int at)
{
    auto* p = new QProcess(parent);
    p->start(QStringLiteral(TABLE_CHILD), {QStringLiteral("crash"), folder, QLatin1String(c.table),
                                           QString::number(record), QLatin1String(step), QString::number(at)});
    EXPECT_TRUE(p->waitForFinished(30000));
    return p;
}

// The child opens the table, finishing a noted post, and ends before the step (at 0: counts them).
QProcess* runReopen(QObject* parent, const QString& folder, const ChangeCase& c, const char* step, int at)
{
    auto* p = new QProcess(parent);
    p->start(QStringLiteral(TABLE_CHILD),
             {QStringLiteral("reopen"), folder, QLatin1String(c.table), QLatin1String(step), QString::number(at)});
    EXPECT_TRUE(p->waitForFinished(30000));
    return p;
}

Steps stepsPrinted(QProcess* p)
{
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    const QList<QByteArray> counts = p->readAllStandardOutput().trimmed().split(' ');
    EXPECT_EQ(counts.size(), 2);
    return counts.size() == 2 ? Steps{counts[0].toInt(), counts[1].toInt()} : Steps{};
}

// The change run through to its end by the child, counting its steps; the folder then holds the
// state after the change.
Steps countSteps(QObject* parent, const QString& folder, const ChangeCase& c, std::uint32_t record)
{
    return stepsPrinted(runChild(parent, folder, c, record, "write", 0));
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
    OldOrNew, ///< a crash without index: the row old or new
    Old,      ///< a crash before the post's note was written: the row and its keys old
    New,      ///< a crash once the note was written: the post finished by the next open
    AsBefore, ///< a failed post: rows, header and index as they were
};

// The table opens; the header counts the rows before its end (an append of a table without
// index stopped between its row and its header leaves that whole row after them, which the next
// append counts); every row is the old one or the new one, whole. With an index the open finishes
// a noted post: no unfinished note is left, the post is wholly done or wholly not, and every tag holds
// exactly the keys of the rows, so verifyIndex passes without a reindex.
void checkLeft(const QString& folder, const ChangeCase& c, std::uint32_t record, const Snapshot& before,
               const Snapshot& after, Left left, Found* found = nullptr)
{
    OpenTable t;
    try {
        t = openTable(folder, QLatin1String(c.table));
    } catch (const TableError& e) {
        FAIL() << "the table does not open: " << e.message().toStdString();
    }
    // A finished note stays where another run of ours kept the table open (the splitting cases).
    EXPECT_FALSE(readPostNote(postNotePath(t->filePath())).unsettled()) << "an unfinished note is left";
    const bool append = record == 0;
    const std::uint32_t changed = append ? static_cast<std::uint32_t>(before.rows.size()) + 1 : record;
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
    if (left == Left::AsBefore || left == Left::Old) {
        EXPECT_FALSE(isNew) << "the row is new";
        EXPECT_EQ(tail.toHex(), before.tail.toHex()) << "an append left its row after the counted ones";
    }
    if (left == Left::New) {
        EXPECT_TRUE(isNew) << "the noted post was not finished";
        EXPECT_EQ(count, after.rows.size());
    }

    if (!before.tags.empty()) {
        StructuralIndex* index = t->structuralIndex();
        ASSERT_NE(index, nullptr) << "the index does not open";
        for (const auto& [name, keysBefore] : before.tags) {
            std::vector<IndexEntry> stored;
            try {
                stored = index->entries(name);
            } catch (const TableError& e) {
                ADD_FAILURE() << e.message().toStdString();
                continue;
            }
            const std::vector<IndexEntry> expected = index->expectedEntries(*index->findTag(name), recordsOf(*t.table));
            EXPECT_EQ(stored, expected) << "tag " << name.toStdString() << " does not hold the rows' keys";
            EXPECT_EQ(stored, isNew ? after.tags.at(name) : keysBefore)
                << "tag " << name.toStdString() << " holds keys of neither the old nor the new row";
        }
        EXPECT_NO_THROW(t->verifyIndex());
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
    // The change's folder before it, the tables before and after it made whole by a first run,
    // and how many writes and flushes that run took.
    struct Counted
    {
        QString beforeFolder;
        std::uint32_t record = 0;
        Snapshot before;
        Snapshot after;
        Steps steps;
    };

    Counted countChange(const ChangeCase& c)
    {
        Counted counted;
        const Prepared prepared = prepare(m_dir, c);
        counted.beforeFolder = prepared.folder;
        counted.record = prepared.record;
        counted.before = snapshotOf(counted.beforeFolder, c);
        const QString afterFolder = copyFolder(counted.beforeFolder, m_dir.filePath(QStringLiteral("after")));
        counted.steps = countSteps(&m_processes, afterFolder, c, counted.record);
        counted.after = snapshotOf(afterFolder, c);
        if (c.splitting) {
            EXPECT_GT(QFileInfo(afterFolder + QStringLiteral("/TEFMOV.CDX")).size(),
                      QFileInfo(counted.beforeFolder + QStringLiteral("/TEFMOV.CDX")).size())
                << "the change took no new page";
        }
        return counted;
    }

    QTemporaryDir m_dir;
    QObject m_processes;
};

TEST_P(CrashPoints, EveryStepLeavesATableThatOpensWithTheRowOldOrNew)
{
    const ChangeCase& c = GetParam();
    const auto [beforeFolder, record, before, after, steps] = countChange(c);
    ASSERT_GE(steps.writes, 1);
    ASSERT_GE(steps.syncs, 1);

    forEachStep(steps, "the post", [&](const char* step, int at) {
        const QString folder =
            copyFolder(beforeFolder, m_dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(step)).arg(at)));
        QProcess* child = runChild(&m_processes, folder, c, record, step, at);
        ASSERT_EQ(child->exitCode(), kCrashExitCode) << child->readAllStandardError().toStdString();
        // The first write of a post of an indexed table is its note.
        const bool noted = std::strcmp(step, "sync") == 0 || at > 1;
        Found found;
        checkLeft(folder, c, record, before, after,
                  before.tags.empty() ? Left::OldOrNew : (noted ? Left::New : Left::Old), &found);
        if (!kPeersAvailable) {
            return;
        }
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
    });
}

// Finishing a note is broken in turn: the post ends before its last page (with a split, among
// its pages; its very last write marks the note finished), then the open that finishes it ends
// at each of its own steps. The note is still whole, so the open after that ends with the post
// done.
class FinishingCrashPoints : public CrashPoints
{
};

TEST_P(FinishingCrashPoints, EveryStepOfFinishingANoteLeavesItToTheNextOpen)
{
    const ChangeCase& c = GetParam();
    const auto [beforeFolder, record, before, after, steps] = countChange(c);
    const QString crashed = copyFolder(beforeFolder, m_dir.filePath(QStringLiteral("crashed")));
    QProcess* post = runChild(&m_processes, crashed, c, record, "write", steps.writes - 1);
    ASSERT_EQ(post->exitCode(), kCrashExitCode) << post->readAllStandardError().toStdString();
    const Steps finishing = stepsPrinted(
        runReopen(&m_processes, copyFolder(crashed, m_dir.filePath(QStringLiteral("counted"))), c, "write", 0));
    ASSERT_GE(finishing.writes, 3);

    forEachStep(finishing, "finishing", [&](const char* step, int at) {
        const QString folder =
            copyFolder(crashed, m_dir.filePath(QStringLiteral("finishing-%1-%2").arg(QLatin1String(step)).arg(at)));
        QProcess* child = runReopen(&m_processes, folder, c, step, at);
        ASSERT_EQ(child->exitCode(), kCrashExitCode) << child->readAllStandardError().toStdString();
        checkLeft(folder, c, record, before, after, Left::New);
    });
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
    const auto [beforeFolder, record] = prepare(m_dir, c);
    const Snapshot before = snapshotOf(beforeFolder, c);
    const QString afterFolder = copyFolder(beforeFolder, m_dir.filePath(QStringLiteral("after")));
    const Steps steps = countSteps(&m_processes, afterFolder, c, record);
    const Snapshot after = snapshotOf(afterFolder, c);
    const QString reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
    // The last write of a noted post marks its note finished, once the row and the index are on
    // the disk: the post is done by then (FailedFinishedMark).
    const int postWrites = steps.writes - (before.tags.empty() ? 0 : 1);

    for (const auto& [step, total] : {std::pair{IoStep::Write, postWrites}, std::pair{IoStep::Sync, steps.syncs}}) {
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
                    changeRow(*t.table, record);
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
            checkLeft(folder, c, record, before, after, Left::AsBefore);

            // The table takes the same change again once the disk does.
            FixedClock clock(changeMoment());
            auto t = openTable(folder, QLatin1String(c.table));
            changeRow(*t.table, record);
            EXPECT_EQ(rowsOf(*t.table), after.rows);
            if (t->structuralIndex() != nullptr) {
                EXPECT_NO_THROW(t->verifyIndex());
            }
        }
    }
}

// The mark that a post's note is finished is written once the row and the index are on the
// disk: when it fails the post is done all the same, and says so by raising nothing. The note
// left unfinished is carried out again by the next open, which writes the same bytes.
class FinishedMarkFailures : public WriteFailures
{
};

TEST_P(FinishedMarkFailures, AFailedFinishedMarkLeavesThePostDone)
{
    const ChangeCase& c = GetParam();
    const auto [beforeFolder, record] = prepare(m_dir, c);
    const Snapshot before = snapshotOf(beforeFolder, c);
    const QString afterFolder = copyFolder(beforeFolder, m_dir.filePath(QStringLiteral("after")));
    const Steps steps = countSteps(&m_processes, afterFolder, c, record);
    const Snapshot after = snapshotOf(afterFolder, c);
    const QString folder = copyFolder(beforeFolder, m_dir.filePath(QStringLiteral("mark")));
    {
        FixedClock clock(changeMoment());
        auto t = openTable(folder, QLatin1String(c.table));
        IoFaultPlan plan;
        plan.step = IoStep::Write;
        plan.at = steps.writes;
        plan.fault = IoFault::Error;
        plan.errorNumber = EIO;
        setIoFault(plan);
        EXPECT_NO_THROW(changeRow(*t.table, record));
        clearIoFault();
        EXPECT_TRUE(readPostNote(postNotePath(t->filePath())).note.has_value()) << "the mark was written";
    }
    checkLeft(folder, c, record, before, after, Left::New);
}

// The ERP's set has character, numeric and FOR-filtered tags; the FoxPro 2 set adds date keys, a
// logical and a descending tag.
const std::vector<ChangeCase> kIndexedChanges = {{"AppendToIndexedTable", "erp", "TEFMOV.DBF", 0},
                                                 {"EditOfIndexedRow", "erp", "TEFMOV.DBF", 9},
                                                 {"AppendThatSplitsLeaves", "erp", "TEFMOV.DBF", 0, true},
                                                 {"EditThatSplitsLeaves", "erp", "TEFMOV.DBF", 1, true},
                                                 {"AppendToFoxTable", "fox2x", "TEFMOV.DBF", 0},
                                                 {"EditOfFoxRow", "fox2x", "TEFMOV.DBF", 9},
                                                 {"AppendThatSplitsFoxLeaves", "fox2x", "TEFMOV.DBF", 0, true},
                                                 {"EditThatSplitsFoxLeaves", "fox2x", "TEFMOV.DBF", 1, true}};

std::vector<ChangeCase> allChanges()
{
    std::vector<ChangeCase> all = kIndexedChanges;
    all.push_back({"AppendToPlainTable", nullptr, "T.DBF", 0});
    all.push_back({"EditOfPlainRow", nullptr, "T.DBF", 5});
    return all;
}

const auto kChangeName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Post, CrashPoints, ::testing::ValuesIn(allChanges()), kChangeName);
INSTANTIATE_TEST_SUITE_P(Post, FinishingCrashPoints, ::testing::ValuesIn(kIndexedChanges), kChangeName);
INSTANTIATE_TEST_SUITE_P(Post, WriteFailures, ::testing::ValuesIn(allChanges()), kChangeName);
INSTANTIATE_TEST_SUITE_P(Post, FinishedMarkFailures,
                         ::testing::ValuesIn(std::vector<ChangeCase>{kIndexedChanges[0], kIndexedChanges[1],
                                                                     kIndexedChanges[4], kIndexedChanges[5]}),
                         kChangeName);

} // namespace
