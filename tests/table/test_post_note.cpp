// The note a post of an indexed table leaves when it is cut short, and how the next open or post
// finishes it: a note cut short itself, bytes another program wrote after the crash, a note whose
// writer may still be at work. Every step of a post broken in turn is in test_crash_points.cpp.

#include "ChangedRow.h"
#include "TableTestSupport.h"

#include "core/Seams.h"
#include "table/CdxFile.h"
#include "table/IoFault.h"
#include "table/PostNote.h"
#include "table/TableError.h"
#include "table/TableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

const QString kTable = QStringLiteral("TEFMOV.DBF");
constexpr std::uint32_t kEdited = 9;
constexpr std::int64_t kHeaderLock = 0x7FFFFFFE;

QString notePathIn(const QString& folder)
{
    return postNotePath(folder + QLatin1Char('/') + kTable);
}

// A table open for writing keeps its note file once it has posted, marked finished after each post.
bool unfinishedNoteIn(const QString& folder)
{
    return readPostNote(notePathIn(folder)).unsettled();
}

// The child process changes the row (record 0: appends) and ends before the given step, as a kill
// would end it. An edit writes its note, its row, then its index pages; an append its note, its
// row, its header, then its index pages.
void crashBefore(const QString& folder, std::uint32_t record, const char* step, int at)
{
    QProcess p;
    p.start(QStringLiteral(TABLE_CHILD), {QStringLiteral("crash"), folder, kTable, QString::number(record),
                                          QLatin1String(step), QString::number(at)});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), IoFaultPlan{}.exitCode) << p.readAllStandardError().toStdString();
    ASSERT_TRUE(unfinishedNoteIn(folder));
}

// The table's bytes read as another program reads them: opening it through the engine would
// finish the note.
QByteArray tableFile(const QString& folder)
{
    return readFile(folder + QLatin1Char('/') + kTable);
}

std::uint32_t le(const QByteArray& bytes, int at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

std::int64_t recordOffset(const QByteArray& table, std::uint32_t record)
{
    return std::int64_t{le(table, 8, 2)} + std::int64_t{record - 1} * le(table, 10, 2);
}

QByteArray recordBytes(const QByteArray& table, std::uint32_t record)
{
    return table.mid(recordOffset(table, record), le(table, 10, 2));
}

// Writes bytes into a file as another program would, with no note of ours.
void overwrite(const QString& path, std::int64_t offset, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(offset));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

void expectEveryTagTrue(Table& t)
{
    EXPECT_NO_THROW(t.verifyIndex());
}

class PostNoteTest : public ::testing::Test
{
protected:
    QString folder() { return copyFixtureSet(m_dir, QStringLiteral("erp")); }
    /// A copy of the erp set of its own, for tests that need more than one.
    QString folderNamed(const QString& name)
    {
        const QDir source(fixturesDir() + QStringLiteral("/erp"));
        const QString target = m_dir.filePath(name);
        QDir().mkpath(target);
        for (const QString& file : source.entryList(QDir::Files)) {
            QFile::copy(source.filePath(file), target + QLatin1Char('/') + file);
            QFile::setPermissions(target + QLatin1Char('/') + file, QFile::ReadOwner | QFile::WriteOwner);
        }
        return target;
    }

    QTemporaryDir m_dir;
    FixedClock m_clock{changeMoment()};
};

struct Cut
{
    const char* name;
    qsizetype keep; ///< bytes of the note kept; negative: counted from its end
    bool flip;      ///< one byte in its middle changed
};

// The note is written whole and on the disk before the post writes anything else: a note that is
// not whole is a post that never began, and only goes.
TEST_F(PostNoteTest, ANoteThatIsNotWholeIsDroppedAndTheRowStaysOld)
{
    const QString crashed = folder();
    crashBefore(crashed, kEdited, "write", 2);
    const QByteArray note = readFile(notePathIn(crashed));
    ASSERT_TRUE(PostNote::decode(note).has_value());
    const QByteArray rowBefore = recordBytes(tableFile(crashed), kEdited);

    for (const Cut& cut : {Cut{"empty", 0, false}, Cut{"header only", 20, false}, Cut{"half", note.size() / 2, false},
                           Cut{"all but its last byte", -1, false}, Cut{"one byte changed", note.size(), true}}) {
        SCOPED_TRACE(cut.name);
        QByteArray bytes = note.left(cut.keep >= 0 ? cut.keep : note.size() + cut.keep);
        if (cut.flip) {
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
        }
        EXPECT_FALSE(PostNote::decode(bytes).has_value());
        const QString target = m_dir.filePath(QLatin1String(cut.name));
        QDir().mkpath(target);
        for (const QString& name : QDir(crashed).entryList(QDir::Files)) {
            QFile::copy(crashed + QLatin1Char('/') + name, target + QLatin1Char('/') + name);
        }
        writeFile(notePathIn(target), bytes);

        auto t = openTable(target, kTable);
        EXPECT_FALSE(QFileInfo::exists(notePathIn(target)));
        EXPECT_EQ(t->readRecord(kEdited), rowBefore);
        expectEveryTagTrue(*t.table);
    }
}

// Between the crash and our next open the ERP may have written the row (an edit) or a row of its
// own where the append was to go. Its bytes stay; the note is not followed, and the tags are
// made to hold the rows' keys.
TEST_F(PostNoteTest, BytesAnotherProgramWroteAfterTheCrashAreKept)
{
    {
        SCOPED_TRACE("the ERP edited the row the crash left new");
        const QString f = folder();
        crashBefore(f, kEdited, "write", 3); // note and row written, no index page
        QByteArray theirs = recordBytes(tableFile(f), kEdited);
        ASSERT_TRUE(theirs.contains("Crash-777"));
        theirs.replace(theirs.indexOf("Crash-777"), 9, "ERP-00001");
        overwrite(f + QStringLiteral("/") + kTable, recordOffset(tableFile(f), kEdited), theirs);

        auto t = openTable(f, kTable);
        EXPECT_FALSE(QFileInfo::exists(notePathIn(f)));
        EXPECT_EQ(t->readRecord(kEdited), theirs);
        expectEveryTagTrue(*t.table);
    }
    {
        SCOPED_TRACE("the ERP appended where the crashed append was to go");
        const QString f = folder();
        crashBefore(f, 0, "write", 2); // the note alone
        const QByteArray table = tableFile(f);
        const std::uint32_t n = le(table, 4, 4) + 1;
        const QByteArray theirs = recordBytes(table, 1);
        QByteArray count(4, '\0');
        for (int i = 0; i < 4; ++i) {
            count[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        }
        overwrite(f + QStringLiteral("/") + kTable, recordOffset(table, n), theirs + '\x1A');
        overwrite(f + QStringLiteral("/") + kTable, 4, count);

        auto t = openTable(f, kTable);
        EXPECT_FALSE(QFileInfo::exists(notePathIn(f)));
        EXPECT_EQ(t->recordCount(), n);
        EXPECT_EQ(t->readRecord(n), theirs);
        expectEveryTagTrue(*t.table);
    }
}

// A note exists while its post holds the locks: a run that cannot take them leaves the note and
// the files alone (it would write under a live post), and the next one that can finishes it.
TEST_F(PostNoteTest, ANoteIsFinishedOnlyOnceNoOtherProgramHoldsTheLocks)
{
    const QString f = folder();
    crashBefore(f, 0, "write", 3); // note and row written, not the header
    const QByteArray table = readFile(f + QStringLiteral("/") + kTable);
    const QByteArray index = readFile(f + QStringLiteral("/TEFMOV.CDX"));

    TableFile other;
    other.open(f + QStringLiteral("/") + kTable);
    ASSERT_TRUE(other.tryLockByte(kHeaderLock));
    const std::uint32_t counted = openTable(f, kTable)->recordCount();
    EXPECT_TRUE(QFileInfo::exists(notePathIn(f)));
    EXPECT_EQ(readFile(f + QStringLiteral("/") + kTable), table);
    EXPECT_EQ(readFile(f + QStringLiteral("/TEFMOV.CDX")), index);

    other.close();
    auto t = openTable(f, kTable);
    EXPECT_FALSE(QFileInfo::exists(notePathIn(f)));
    EXPECT_EQ(t->recordCount(), counted + 1);
    EXPECT_EQ(t->locate(QStringLiteral("CODIGO_LAN"), kChangedCode), true);
    EXPECT_EQ(t->recordNumber(), counted + 1);
    expectEveryTagTrue(*t.table);
}

// A table opened before another run crashed finishes that run's post before its own: an edit of
// another row after a crashed edit, an append after an append that crashed before its row.
TEST_F(PostNoteTest, APostFinishesANoteLeftSinceTheTableWasOpened)
{
    {
        SCOPED_TRACE("an edit");
        const QString f = folder();
        auto t = openTable(f, kTable);
        crashBefore(f, kEdited, "write", 4); // note, row and one index page written

        ASSERT_TRUE(t->goToRecord(2));
        t->edit();
        t->fieldByName(QStringLiteral("STATUS")).setText(QStringLiteral("C"));
        t->post();

        EXPECT_FALSE(unfinishedNoteIn(f));
        ASSERT_TRUE(t->goToRecord(kEdited));
        EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), kChangedCode);
        ASSERT_TRUE(t->goToRecord(2));
        EXPECT_EQ(t->fieldByName(QStringLiteral("STATUS")).asText(), QStringLiteral("C"));
        expectEveryTagTrue(*t.table);
    }
    {
        SCOPED_TRACE("an append");
        const QString f = folder();
        auto t = openTable(f, kTable);
        const std::uint32_t n = t->recordCount() + 1;
        crashBefore(f, 0, "write", 2); // the note alone

        t->append();
        t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(kChangedCode + 1);
        t->post();

        EXPECT_FALSE(unfinishedNoteIn(f));
        EXPECT_EQ(t->recordCount(), n + 1);
        ASSERT_TRUE(t->goToRecord(n));
        EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), kChangedCode);
        ASSERT_TRUE(t->goToRecord(n + 1));
        EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), kChangedCode + 1);
        expectEveryTagTrue(*t.table);
    }
}

// A post that must not give up (its row records a payment the platform made) keeps that patience
// while it finishes another run's note: the ERP re-indexing then holds the index lock past the
// usual wait. Without the patience the post gives up after it, writing nothing.
TEST_F(PostNoteTest, APostKeepsItsPatienceWhileItFinishesANote)
{
    const QString f = folder();
    auto t = openTable(f, kTable);
    const QByteArray table = tableFile(f);
    crashBefore(f, kEdited, "write", 4); // note, row and one index page written
    const QByteArray crashed = tableFile(f);
    TableFile erp;
    erp.open(f + QStringLiteral("/TEFMOV.CDX"));
    ASSERT_TRUE(erp.tryLockByte(CdxFile::kLockOffset));

    ASSERT_TRUE(t->goToRecord(2));
    t->edit();
    t->fieldByName(QStringLiteral("STATUS")).setText(QStringLiteral("C"));
    EXPECT_THROW(t->post(), TableError);
    EXPECT_TRUE(QFileInfo::exists(notePathIn(f)));
    EXPECT_EQ(tableFile(f), crashed);

    int asked = 0;
    t->setLockPatience([&] {
        ++asked;
        erp.close(); // the re-index ends
        return true;
    });
    t->post();

    EXPECT_GE(asked, 1);
    EXPECT_FALSE(unfinishedNoteIn(f));
    ASSERT_TRUE(t->goToRecord(kEdited));
    EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), kChangedCode);
    ASSERT_TRUE(t->goToRecord(2));
    EXPECT_EQ(t->fieldByName(QStringLiteral("STATUS")).asText(), QStringLiteral("C"));
    EXPECT_NE(recordBytes(tableFile(f), 2), recordBytes(table, 2));
    expectEveryTagTrue(*t.table);
}

struct EditOfTheNotedRow
{
    const char* name;
    std::function<void(Table&)> write;
};

// Another run died in a post of row 9 after its note, before its row: our table was open, so our
// edit of row 9 read the old row. The crashed post held the row's lock before our edit took it
// and its note makes it durable, so it comes first: the post must give the row the crashed post
// wrote with our edit's columns on it, the keys of exactly that row, as if the crashed post had
// ended before our edit began (the reference folder).
TEST_F(PostNoteTest, APostOfTheRowANoteChangedBuildsOnTheNotedRow)
{
    const auto text = [](const char* column, const char* value) {
        return [=](Table& t) { t.fieldByName(QLatin1String(column)).setText(QString::fromLatin1(value)); };
    };
    const EditOfTheNotedRow edits[] = {
        {"no column written", [](Table&) {}},
        {"a column the crashed post left alone", text("OPERADOR", "OPERADOR2")},
        {"a key column the crashed post wrote too", text("STATUS", "P")},
        {"a key column written back to the value it was read with", text("DOC_NO", "NFC-004509")},
        {"a key column the crashed post wrote and another it did not",
         [](Table& t) {
             t.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(kChangedCode + 1);
             t.fieldByName(QStringLiteral("P_NSU")).setText(QStringLiteral("NSU-1"));
         }},
    };
    int n = 0;
    for (const EditOfTheNotedRow& e : edits) {
        SCOPED_TRACE(e.name);
        const QString reference = folderNamed(QStringLiteral("reference%1").arg(n));
        const QString f = folderNamed(QStringLiteral("case%1").arg(n++));
        QByteArray expected;
        {
            crashBefore(reference, kEdited, "write", 2); // the note alone
            auto t = openTable(reference, kTable);
            ASSERT_TRUE(t->goToRecord(kEdited));
            t->edit();
            e.write(*t.table);
            t->post();
            expected = tableFile(reference).mid(recordOffset(tableFile(reference), kEdited), t->layout().recordLength);
        }

        auto t = openTable(f, kTable);
        crashBefore(f, kEdited, "write", 2);
        ASSERT_TRUE(t->goToRecord(kEdited));
        t->edit();
        ASSERT_EQ(t->fieldByName(QStringLiteral("DOC_NO")).asText(), QStringLiteral("NFC-004509")); // the old row
        e.write(*t.table);
        t->post();

        EXPECT_FALSE(unfinishedNoteIn(f));
        EXPECT_EQ(recordBytes(tableFile(f), kEdited), expected);
        EXPECT_EQ(t->readRecord(kEdited), expected);
        expectEveryTagTrue(*t.table);
    }
}

struct PostBesideTheErp
{
    const char* name;
    bool append;
};

// The ERP's engine may hold a row and then take the header lock to append. Finishing a note of
// that row must not hold the header while it waits for the row, or each waits for the other:
// the ERP gets the header and both end, whether our post is an edit of another row or an append.
TEST_F(PostNoteTest, FinishingANoteNeverWaitsForARowWhileItHoldsTheHeader)
{
    for (const PostBesideTheErp& c : {PostBesideTheErp{"an edit", false}, PostBesideTheErp{"an append", true}}) {
        SCOPED_TRACE(c.name);
        const QString f = folderNamed(QLatin1String(c.name));
        auto t = openTable(f, kTable);
        const std::uint32_t appended = t->recordCount() + 1;
        crashBefore(f, kEdited, "write", 2); // the note alone
        QProcess erp;
        erp.start(QStringLiteral(TABLE_CHILD), {QStringLiteral("rowthenheader"), f, kTable, QString::number(kEdited)});
        ASSERT_TRUE(erp.waitForReadyRead(30000));
        ASSERT_EQ(erp.readLine().trimmed(), QByteArray("row locked"));

        if (c.append) {
            t->append();
            t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(kChangedCode + 1);
        } else {
            ASSERT_TRUE(t->goToRecord(2));
            t->edit();
            t->fieldByName(QStringLiteral("STATUS")).setText(QStringLiteral("C"));
        }
        // Once the post waits for the row, the ERP asks for the header.
        bool asked = false;
        kaorvalis::seams::setWaitingHandler([&] {
            if (!asked) {
                asked = true;
                erp.write("go\n");
                erp.waitForBytesWritten(30000);
            }
        });
        int patience = 0;
        t->setLockPatience([&] { return ++patience < 600; });
        EXPECT_NO_THROW(t->post());
        kaorvalis::seams::setWaitingHandler({});

        ASSERT_TRUE(erp.waitForFinished(30000));
        EXPECT_TRUE(asked);
        EXPECT_EQ(erp.exitCode(), 0) << erp.readAllStandardError().toStdString();
        EXPECT_EQ(erp.readAll().trimmed(), QByteArray("header locked"));
        EXPECT_FALSE(unfinishedNoteIn(f));
        ASSERT_TRUE(t->goToRecord(kEdited));
        EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), kChangedCode);
        if (c.append) {
            EXPECT_EQ(t->recordCount(), appended);
            ASSERT_TRUE(t->goToRecord(appended));
            EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), kChangedCode + 1);
        } else {
            ASSERT_TRUE(t->goToRecord(2));
            EXPECT_EQ(t->fieldByName(QStringLiteral("STATUS")).asText(), QStringLiteral("C"));
        }
        expectEveryTagTrue(*t.table);
    }
}

// A link planted at the note's name must not take a post's note to another file: the post
// raises, naming the note, and writes nothing, here or where the link points.
TEST_F(PostNoteTest, APostWritesNoNoteThroughALinkAtItsName)
{
#ifdef _WIN32
    GTEST_SKIP() << "making a symbolic link on Windows takes a privilege the tests do not hold (QFile::link makes a "
                    "shortcut, which is a plain file); the note is created with CREATE_NEW on the link itself";
#endif
    struct Link
    {
        const char* name;
        bool targetExists;
    };
    for (const Link& link : {Link{"a link to nowhere", false}, Link{"a link to a file", true}}) {
        SCOPED_TRACE(link.name);
        const QString f = folderNamed(QLatin1String(link.name));
        const QString target = m_dir.filePath(QStringLiteral("target-") + QLatin1String(link.name));
        const QByteArray theirs("another program's file");
        if (link.targetExists) {
            writeFile(target, theirs);
        }
        ASSERT_TRUE(QFile::link(target, notePathIn(f)));
        auto t = openTable(f, kTable);
        const QByteArray table = tableFile(f);
        const QByteArray index = readFile(f + QStringLiteral("/TEFMOV.CDX"));

        ASSERT_TRUE(t->goToRecord(2));
        t->edit();
        t->fieldByName(QStringLiteral("STATUS")).setText(QStringLiteral("C")); // moves keys: the post needs a note
        try {
            t->post();
            ADD_FAILURE() << "the post wrote through the link";
        } catch (const TableError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("The note %1 of this change cannot be written: a link or another file has its "
                                     "name; nothing was written.")
                          .arg(notePathIn(f)));
        }
        EXPECT_EQ(tableFile(f), table);
        EXPECT_EQ(readFile(f + QStringLiteral("/TEFMOV.CDX")), index);
        EXPECT_EQ(QFileInfo::exists(target), link.targetExists);
        if (link.targetExists) {
            EXPECT_EQ(readFile(target), theirs);
        }
        EXPECT_TRUE(QFileInfo(notePathIn(f)).isSymLink());

        // Once the link is gone, the pending edit posts.
        ASSERT_TRUE(QFile::remove(notePathIn(f)));
        t->post();
        EXPECT_EQ(t->fieldByName(QStringLiteral("STATUS")).asText(), QStringLiteral("C"));
        expectEveryTagTrue(*t.table);
    }
}

// A table open for writing keeps its note, finished, between posts, and a crash may cut the
// rewrite of it for the next post anywhere. The pieces of both notes a torn write can leave, in
// either order of its sectors, never carry out the older post again nor a piece of the newer
// one: the next open leaves the row as it was, unless the newer note is wholly there, and then
// finishes that post.
TEST_F(PostNoteTest, ARewriteOfAFinishedNoteCutByACrashFinishesNothingButAWholeNote)
{
    const QString f = folderNamed(QStringLiteral("kept"));
    const QString base = folderNamed(QStringLiteral("base"));
    QByteArray finished;
    {
        auto t = openTable(f, kTable);
        ASSERT_TRUE(t->goToRecord(kEdited));
        t->edit();
        t->fieldByName(QStringLiteral("STATUS")).setText(QStringLiteral("C"));
        t->post();
        finished = readFile(notePathIn(f));
        ASSERT_TRUE(finished.startsWith("KAORDONE"));
        // The folder as another run finds it while this one keeps the table open.
        for (const QString& name : QDir(f).entryList(QDir::Files)) {
            QFile::remove(base + QLatin1Char('/') + name);
            ASSERT_TRUE(QFile::copy(f + QLatin1Char('/') + name, base + QLatin1Char('/') + name));
        }
    }
    const QByteArray rowBefore = recordBytes(tableFile(base), kEdited);
    const QString crashed = folderNamed(QStringLiteral("crashed"));
    for (const QString& name : QDir(base).entryList(QDir::Files)) {
        QFile::remove(crashed + QLatin1Char('/') + name);
        ASSERT_TRUE(QFile::copy(base + QLatin1Char('/') + name, crashed + QLatin1Char('/') + name));
    }
    crashBefore(crashed, kEdited, "write", 2); // the newer note alone, written over the finished one
    const QByteArray rewritten = readFile(notePathIn(crashed));
    const qsizetype length = le(rewritten, 8, 4);
    const QByteArray newer = rewritten.left(length);
    ASSERT_TRUE(PostNote::decode(newer).has_value());
    ASSERT_GT(finished.size(), 512);

    int n = 0;
    for (const qsizetype cut : {qsizetype{8}, qsizetype{512}, length / 2, length - 1, length}) {
        for (const bool newerFirst : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "cut at " << cut << (newerFirst ? ", newer sectors first" : ", older first"));
            QByteArray torn = finished.leftJustified(std::max(finished.size(), length), '\0');
            const QByteArray& head = newerFirst ? rewritten : torn;
            const QByteArray& rest = newerFirst ? torn : rewritten;
            torn = head.left(cut) + rest.mid(cut, length - cut) + torn.mid(length);
            const bool wholeNewer = torn.startsWith(newer);

            const QString target = folderNamed(QStringLiteral("torn-%1").arg(n++));
            for (const QString& name : QDir(base).entryList(QDir::Files)) {
                QFile::remove(target + QLatin1Char('/') + name);
                ASSERT_TRUE(QFile::copy(base + QLatin1Char('/') + name, target + QLatin1Char('/') + name));
            }
            writeFile(notePathIn(target), torn);
            auto t = openTable(target, kTable);
            EXPECT_FALSE(unfinishedNoteIn(target));
            ASSERT_TRUE(t->goToRecord(kEdited));
            if (wholeNewer) {
                EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), kChangedCode);
            } else {
                EXPECT_EQ(recordBytes(tableFile(target), kEdited), rowBefore);
            }
            expectEveryTagTrue(*t.table);
        }
    }
}

// Two runs keep the note of one table at once: the one that closes first leaves it to the other,
// whose posts go on being noted in the same file; the last one to close removes it.
TEST_F(PostNoteTest, TheNoteGoesWithTheLastRunThatKeepsIt)
{
    const QString f = folder();
    auto first = openTable(f, kTable);
    auto second = openTable(f, kTable);
    const auto post = [](Table& t, std::uint32_t record, const char* status) {
        ASSERT_TRUE(t.goToRecord(record));
        t.edit();
        t.fieldByName(QStringLiteral("STATUS")).setText(QString::fromLatin1(status));
        t.post();
    };
    post(*first.table, 2, "C");
    post(*second.table, 3, "C");
    first.table->close();
    EXPECT_TRUE(QFileInfo::exists(notePathIn(f))) << "removed under the run that keeps it";

    // The kept note still protects the second run's posts: one cut short is finished from it.
    crashBefore(f, kEdited, "write", 3); // a third run: note and row written, no index page
    post(*second.table, 4, "X");
    EXPECT_FALSE(unfinishedNoteIn(f));
    ASSERT_TRUE(second->goToRecord(kEdited));
    EXPECT_EQ(second->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), kChangedCode);
    expectEveryTagTrue(*second.table);
    second.table->close();
    EXPECT_FALSE(QFileInfo::exists(notePathIn(f)));
}

} // namespace
