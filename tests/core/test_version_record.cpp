/*
 * Checks the reading of version records from executables. Two probe programs print VersaoExe of
 * themselves, and readVersionRecord keeps the file and product versions apart. VersaoArquivo gives
 * an empty string for files that are empty, not executables, truncated, altered or missing.
 */
#include "core/VersionRecord.h"
#include "core/eFuncoes2019.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace kaorvalis;

namespace {
QString runProbe(const char* path)
{
    QProcess p;
    p.start(QString::fromUtf8(path), {});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}
} // namespace

TEST(VersaoExe, ReadsTheRecordFromTheRunningExecutableItself)
{
    EXPECT_EQ(runProbe(VERSION_PROBE), QStringLiteral("[1.25.8.1]"));
}

TEST(VersaoExe, IsEmptyForAnExecutableWithoutRecord)
{
    EXPECT_EQ(runProbe(VERSION_PROBE_BARE), QStringLiteral("[]"));
}

TEST(VersionRecord, KeepsFileAndProductVersionApart)
{
    const auto info = readVersionRecord(QString::fromUtf8(VERSION_PROBE));
    ASSERT_TRUE(info);
    // Each half packs two 16-bit parts, the high part first: 1.25 gives (1<<16)|25 and 8.1 gives
    // (8<<16)|1.
    EXPECT_EQ(info->fileVersionMS, (1u << 16) | 25u);
    EXPECT_EQ(info->fileVersionLS, (8u << 16) | 1u);
    EXPECT_EQ(info->productVersionMS, 1u << 16);
    EXPECT_EQ(info->productVersionLS, 0u);
}

TEST(VersionRecord, DamagedFilesGiveNoVersion)
{
    QTemporaryDir dir;
    QFile original(QString::fromUtf8(VERSION_PROBE));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray good = original.readAll();

    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    // One copy has bytes 0x28 to 0x2F set to 0xFF. The other clears the first byte of a
    // searched-for sequence, which must be found past offset 0.
    QByteArray badShoff = good;
    for (int i = 0x28; i < 0x30; ++i) {
        badShoff[i] = '\xFF';
    }
    QByteArray badSignature = good;
    const qsizetype at = badSignature.indexOf(QByteArray::fromHex("bd04effe00000100"));
    ASSERT_GT(at, 0);
    badSignature[at] = 0;

    for (const QString& path :
         {write(QStringLiteral("empty"), {}), write(QStringLiteral("text"), "not an executable"),
          write(QStringLiteral("truncated"), good.left(0x40)), write(QStringLiteral("shoff"), badShoff),
          write(QStringLiteral("signature"), badSignature), dir.filePath(QStringLiteral("missing"))}) {
        EXPECT_EQ(VersaoArquivo(path), QString()) << qPrintable(path);
    }
}
