/*
 * Copies fixture company folders into a temporary directory and edits their DBF tables in place
 * (dropping the structural index, renaming a column, deleting rows) so tests can set up a table
 * the engine must cope with. It reads tables back through Python's dbfread and builds payment
 * answers as JSON text. Each table edit reads the whole file, changes bytes at header offsets, and
 * writes the whole file back, so an edit sees the bytes left by any earlier one. Failures are
 * reported through GoogleTest assertions rather than return values.
 */
#include "TefTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace kaorvalis::tef::testing {

namespace {

// Header length at bytes 8-9 and record length at 10-11, little-endian.
constexpr qsizetype kHeaderLengthOffset = 8;
constexpr qsizetype kRecordLengthOffset = 10;
// The record count sits at bytes 4-7 as a 32-bit little-endian value, read as two 16-bit halves in
// keepLiveRows.
constexpr qsizetype kRecordCountOffset = 4;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Combines two bytes low first, each cast to unsigned char so values above 0x7F are not
// sign-extended; bytes 0x41 0x01 give 0x0141 = 321.
int le16(const QByteArray& b, qsizetype at)
{
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

} // namespace

QString fixturesDir()
{
    // The source directory macro is joined to the literal at compile time, so fixtures are read
    // from the source tree, not the build tree.
    return QStringLiteral(KAORVALIS_SOURCE_DIR "/tests/data/fixtures");
}

QString prepareCompany(const QTemporaryDir& dir, const QString& set)
{
    // The target folder is named after the set, so several sets can be prepared in one temporary
    // directory without clashing.
    const QDir source(fixturesDir() + QLatin1Char('/') + set);
    const QString target = dir.filePath(set);
    EXPECT_TRUE(QDir().mkpath(target));
    // Only plain files are copied; subdirectories of a fixture set are left out.
    const QStringList files = source.entryList(QDir::Files);
    EXPECT_FALSE(files.isEmpty()) << set.toStdString();
    for (const QString& name : files) {
        const QString to = target + QLatin1Char('/') + name;
        EXPECT_TRUE(QFile::copy(source.filePath(name), to)) << to.toStdString();
        // Owner write permission is set on the copy so the engine and the byte edits below can
        // change it even when the source file is read-only.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return target;
}

void dropStructuralIndex(const QString& tablePath)
{
    // DBF header byte 28: 0x01 = a structural .cdx belongs to the table.
    constexpr qsizetype kTableFlagsOffset = 28;
    const QFileInfo info(tablePath);
    // The index path keeps the table's folder and base name and always uses the uppercase ".CDX"
    // suffix.
    const QString cdx = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".CDX");
    EXPECT_TRUE(QFile::remove(cdx)) << cdx.toStdString();
    QByteArray bytes = readAll(tablePath);
    // The whole flags byte is cleared, not just the index bit.
    bytes[kTableFlagsOffset] = '\0';
    writeAll(tablePath, bytes);
}

void renameColumn(const QString& tablePath, const QByteArray& from, const QByteArray& to)
{
    // Equal lengths keep the name within its descriptor slot and leave every later byte at its
    // offset.
    ASSERT_EQ(from.size(), to.size());
    QByteArray bytes = readAll(tablePath);
    const int headerLength = le16(bytes, kHeaderLengthOffset);
    // Field descriptors are 32 bytes each and start after the 32-byte file header; the scan stops
    // at the 0x0D terminator or at the end of the header.
    for (qsizetype d = 32; d + 32 <= headerLength && bytes[d] != '\x0D'; d += 32) {
        // The byte after the name must be NUL, so "ADQ_NOME" does not match a longer name that
        // starts with it.
        if (bytes.mid(d, from.size()) == from && bytes[d + from.size()] == '\0') {
            bytes.replace(d, to.size(), to);
            writeAll(tablePath, bytes);
            return;
        }
    }
    FAIL() << "no column " << from.toStdString();
}

void keepLiveRows(const QString& tablePath, int count)
{
    QByteArray bytes = readAll(tablePath);
    const int headerLength = le16(bytes, kHeaderLengthOffset);
    const int recordLength = le16(bytes, kRecordLengthOffset);
    const int records = le16(bytes, kRecordCountOffset) | le16(bytes, kRecordCountOffset + 2) << 16;
    int live = 0;
    for (int n = 0; n < records; ++n) {
        // Each record begins with its deletion flag; the qsizetype product avoids int overflow on
        // large tables.
        char& flag = bytes[headerLength + qsizetype{n} * recordLength];
        if (flag == '*') {
            continue;
        }
        // Records already deleted are skipped and not counted; with count 2 and flags ' ', '*', '
        // ', ' ', the fourth record becomes the third live one and is marked '*'.
        if (++live > count) {
            flag = '*';
        }
    }
    writeAll(tablePath, bytes);
}

QByteArray runPython(const QString& script, const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    // The script gets up to 60 seconds; standard error is read only to explain a non-zero exit.
    EXPECT_TRUE(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return out;
}

ReaderRows readWithDbfread(const QString& tablePath)
{
    // Strict cp1252 decoding makes an undecodable byte raise in Python, so the non-zero exit fails
    // the test; None values become empty text, and a later row with the same CODIGO_LAN replaces
    // an earlier one.
    const QByteArray out = runPython(QStringLiteral(R"PY(
import sys, json
from dbfread import DBF
rows = {}
for r in DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict'):
    rows[str(int(r['CODIGO_LAN']))] = {k: ('' if v is None else str(v)) for k, v in r.items()}
print(json.dumps(rows))
)PY"),
                                     {tablePath});
    ReaderRows rows;
    const QJsonObject all = QJsonDocument::fromJson(out).object();
    for (auto it = all.begin(); it != all.end(); ++it) {
        QMap<QString, QString> row;
        const QJsonObject columns = it.value().toObject();
        for (auto c = columns.begin(); c != columns.end(); ++c) {
            row.insert(c.key(), c.value().toString());
        }
        // The JSON keys are the CODIGO_LAN values as text and are turned back into integers here.
        rows.insert(it.key().toInt(), row);
    }
    return rows;
}

std::string paymentJson(const PaymentAnswer& a)
{
    const auto s = [](const std::string& v) { return "\"" + v + "\""; };
    return "{\"payment_uniqueid\":" + std::to_string(a.id) + ",\"created_at\":" + s(a.createdAt) +
           ",\"payment_status\":" + std::to_string(a.status) + ",\"payment_message\":" + s(a.message) +
           ",\"payment_order\":{\"pos_id\":" + std::to_string(a.posId) +
           ",\"installment_type\":1,\"transaction_type\":\"1\",\"installment_count\":1,\"amount\":" + a.amount +
           ",\"order_id\":" + s(a.orderId) + ",\"description\":" + s(a.description) +
           "},\"payment_data\":{\"pos_id\":" + std::to_string(a.posId) + ",\"id_payment\":" + s(a.idPayment) +
           ",\"cardholder_name\":" + s(a.holder) + ",\"brand\":" + s(a.brand) + ",\"nsu\":" + s(a.nsu) +
           ",\"authorization_code\":" + s(a.authorizationCode) +
           ",\"authorization_date_time\":" + s(a.authorizationDateTime) + ",\"acquirer_banco\":" + s(a.acquirerBank) +
           ",\"acquirer_cnpj\":" + s(a.acquirerCnpj) + "}}";
}

PaymentAnswer authorisedPayment(int id)
{
    PaymentAnswer a;
    a.id = id;
    // Status 4 is the one consultOutcome reports as authorized in the consult tests.
    a.status = 4;
    a.message = "Pagamento aprovado";
    a.idPayment = "PAY-123";
    a.holder = "JOS\\u00c9 DA SILVA";
    a.brand = "VISA";
    a.nsu = "000123";
    a.authorizationCode = "A1B2C3";
    a.authorizationDateTime = "2025-08-05T14:30:00.123Z";
    a.acquirerBank = "Adquirente S\\u00e3o Paulo";
    a.acquirerCnpj = "01027058000191";
    return a;
}

} // namespace kaorvalis::tef::testing
