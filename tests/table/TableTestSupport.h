#pragma once

#include "table/Connection.h"
#include "table/Table.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <vector>

namespace kaorvalis::table::testing {

/// The folder of the fixture sets, tests/data/fixtures.
QString fixturesDir();

/// A fixture set copied into a fresh temporary folder, every file writable.
QString copyFixtureSet(const QTemporaryDir& dir, const QString& set);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

/// A column for a table file made by hand.
struct NewColumn
{
    const char* name;
    char type;
    int length;
    int decimals = 0;
    std::uint8_t flags = 0;
};

/// The bytes of a table file: header, descriptors, records as given, end-of-file mark.
QByteArray buildTable(const std::vector<NewColumn>& columns, const std::vector<QByteArray>& records,
                      std::uint8_t version = 0x30, std::uint8_t codePageMark = 0x03, std::uint8_t tableFlags = 0);

/// Runs /usr/bin/python3 with a script and arguments; answers standard output, fails the test on a
/// non-zero exit.
QByteArray runPython(const QString& script, const QStringList& arguments = {});

/// Whether the peer readers (Python's dbfread and dbf, programs of the host) can be run: not from a
/// Windows build, whose tests run under wine and cannot read a host program's output.
constexpr bool kPeersAvailable =
#ifdef _WIN32
    false;
#else
    true;
#endif
#define KAORVALIS_SKIP_WITHOUT_PEERS()                                                                                 \
    if (!::kaorvalis::table::testing::kPeersAvailable)                                                                 \
    GTEST_SKIP() << "the peer readers are the host's Python programs, which a Windows build cannot run"

/// A connected table of a folder, opened (for reading only when asked: the fixture sets are
/// never opened for writing).
struct OpenTable
{
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Table> table;
    Table* operator->() const { return table.get(); }
};
OpenTable openTable(const QString& folder, const QString& name, bool readOnly = false);

/// The visible rows of a table, in order, each as the text of every column named.
std::vector<QStringList> readAllRows(Table& table, const QStringList& columns);

/// The clock seam set to one moment for the life of the object.
class FixedClock
{
public:
    explicit FixedClock(const QDateTime& moment);
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
    void set(const QDateTime& moment) { m_moment = moment; }

private:
    QDateTime m_moment;
};

/// The seed of a seeded test: KAORVALIS_TEST_SEED when set, else the test's own. The caller shows
/// it with SCOPED_TRACE, so that a failure names the seed that reproduces it.
std::uint32_t testSeed(std::uint32_t fallback);

} // namespace kaorvalis::table::testing
