/*
 * Shared helpers for the table tests: they find and copy the fixture sets, read and write files
 * through gtest failures, build table files byte by byte, run Python peers, open tables and read
 * their rows, and pin the clock and seed. openTable needs a folder and name; the fixture folder
 * itself is always opened read-only. FixedClock must outlive every call that reads the clock,
 * since its destructor clears the seam.
 */
#include "TableTestSupport.h"

#include "core/Seams.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace kaorvalis::table::testing {

QString fixturesDir()
{
    return QStringLiteral(KAORVALIS_SOURCE_DIR "/tests/data/fixtures");
}

QString copyFixtureSet(const QTemporaryDir& dir, const QString& set)
{
    const QDir source(fixturesDir() + QLatin1Char('/') + set);
    const QString target = dir.filePath(set);
    QDir().mkpath(target);
    // Only plain files are copied, not subfolders; the owner-write bit makes the copies editable
    // even when the fixture files are read-only.
    for (const QString& name : source.entryList(QDir::Files)) {
        const QString to = target + QLatin1Char('/') + name;
        QFile::copy(source.filePath(name), to);
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return target;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // ADD_FAILURE does not stop the test: the caller gets empty bytes and goes on.
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // ASSERT_TRUE in a void helper returns only from this function; the test continues after a
    // failed open.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QByteArray buildTable(const std::vector<NewColumn>& columns, const std::vector<QByteArray>& records,
                      std::uint8_t version, std::uint8_t codePageMark, std::uint8_t tableFlags)
{
    // Versions 0x30 to 0x32 are the Visual FoxPro kind, which carries a 263-byte backlink area
    // after the descriptors and each field's offset in its descriptor.
    const bool vfp = version == 0x30 || version == 0x31 || version == 0x32;
    // Starts at 1 for the deletion flag byte that precedes every record.
    int recordLength = 1;
    for (const auto& c : columns) {
        recordLength += c.length;
    }
    // For two columns in a VFP table: 32 + 64 + 1 + 263 = 360.
    const int headerLength = 32 + 32 * static_cast<int>(columns.size()) + 1 + (vfp ? 263 : 0);
    QByteArray bytes(headerLength, '\0');
    bytes[0] = static_cast<char>(version);
    bytes[1] = 26;
    bytes[2] = 12;
    bytes[3] = 12;
    const auto count = static_cast<std::uint32_t>(records.size());
    // The record count, least significant byte first.
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    }
    bytes[8] = static_cast<char>(headerLength & 0xFF);
    bytes[9] = static_cast<char>(headerLength >> 8);
    bytes[10] = static_cast<char>(recordLength & 0xFF);
    bytes[11] = static_cast<char>(recordLength >> 8);
    bytes[28] = static_cast<char>(tableFlags);
    bytes[29] = static_cast<char>(codePageMark);
    // Field offsets start at 1, past the deletion flag; for lengths 4 and 10 they are 1 and 5.
    int offset = 1;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        char* d = bytes.data() + 32 + 32 * i;
        // At most 10 name characters plus a terminating NUL fit the 11-byte name.
        qstrncpy(d, columns[i].name, 11);
        d[11] = columns[i].type;
        if (vfp) {
            d[12] = static_cast<char>(offset & 0xFF);
            d[13] = static_cast<char>(offset >> 8);
        }
        d[16] = static_cast<char>(columns[i].length);
        d[17] = static_cast<char>(columns[i].decimals);
        d[18] = static_cast<char>(columns[i].flags);
        offset += columns[i].length;
    }
    // The descriptor terminator follows the last descriptor, ahead of any VFP backlink area.
    bytes[32 + 32 * static_cast<int>(columns.size())] = 0x0D;
    for (const QByteArray& r : records) {
        // A wrong-sized record is reported but still appended.
        EXPECT_EQ(r.size(), recordLength);
        bytes += r;
    }
    bytes += '\x1A';
    return bytes;
}

QByteArray runPython(const QString& script, const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    EXPECT_TRUE(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return out;
}

OpenTable openTable(const QString& folder, const QString& name, bool readOnly)
{
    OpenTable t;
    t.connection = std::make_unique<Connection>();
    t.connection->setFolder(folder);
    t.table = std::make_unique<Table>();
    t.table->setConnection(t.connection.get());
    t.table->setTableName(name);
    // Forcing read-only under the fixture folder keeps any test from changing the shared fixtures.
    t.table->setReadOnly(readOnly || folder.startsWith(fixturesDir()));
    t.table->open();
    return t;
}

std::vector<QStringList> readAllRows(Table& table, const QStringList& columns)
{
    std::vector<QStringList> rows;
    for (table.first(); !table.eof(); table.next()) {
        QStringList row;
        for (const QString& c : columns) {
            row.append(table.fieldByName(c).asText());
        }
        rows.push_back(row);
    }
    return rows;
}

FixedClock::FixedClock(const QDateTime& moment) : m_moment(moment)
{
    // The lambda captures this, so a later set() changes what the clock answers.
    seams::setClockHandler([this] { return m_moment; });
}

FixedClock::~FixedClock()
{
    seams::setClockHandler({});
}

std::uint32_t testSeed(std::uint32_t fallback)
{
    bool ok = false;
    // An unset, empty or non-numeric variable fails toUInt and yields the fallback.
    const std::uint32_t seed = qEnvironmentVariable("KAORVALIS_TEST_SEED").toUInt(&ok);
    return ok ? seed : fallback;
}

} // namespace kaorvalis::table::testing
