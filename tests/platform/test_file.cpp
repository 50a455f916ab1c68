// The platform layer on its own: the lock rules the engine counts on, the creation that never
// follows a link, and what it says of a file others may change. The same tests run on Linux and,
// under wine, on Windows.

#include "platform/File.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace kaorvalis::platform {
namespace {

// A fixed byte offset used only as a lock target; it lies far past the ten bytes makeFile writes,
// so locking it covers none of the bytes the test reads.
constexpr std::int64_t kRecordLock = 0x7FFFFFFE - 3;

// The default ten digits let reads check exact offsets: four bytes read at 2 give "2345".
QString makeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes = "0123456789")
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Records a failed expectation, with the platform's error text, when openShared does not answer
// Opened, but returns the file even then.
NativeFile openTable(const QString& path)
{
    NativeFile file;
    EXPECT_EQ(file.openShared(path, false), NativeFile::SharedOpen::Opened) << file.error().text().toStdString();
    return file;
}

// Two NativeFile objects on one path in one process stand for two openers, and one lock byte is
// walked through take, retake, lowering, refused raise, unlock and close.
TEST(NativeFileLocks, BelongToTheOpenFileAndConvertAsFcntlDoes)
{
    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("T.DBF"));
    NativeFile a = openTable(path);
    NativeFile b = openTable(path);

    EXPECT_EQ(a.tryLockByte(kRecordLock, LockKind::Exclusive), LockResult::Taken);
    EXPECT_EQ(a.tryLockByte(kRecordLock, LockKind::Exclusive), LockResult::Taken) << "taking it again is no change";
    EXPECT_EQ(b.tryLockByte(kRecordLock, LockKind::Exclusive), LockResult::Busy) << "one process, two open files";
    EXPECT_EQ(b.tryLockByte(kRecordLock, LockKind::Shared), LockResult::Busy);

    // Lowered in place: others may share it now, none may take it exclusively.
    EXPECT_EQ(a.tryLockByte(kRecordLock, LockKind::Shared), LockResult::Taken);
    EXPECT_EQ(b.tryLockByte(kRecordLock, LockKind::Shared), LockResult::Taken);
    // Raising fails while another shares it, and keeps the shared lock.
    EXPECT_EQ(a.tryLockByte(kRecordLock, LockKind::Exclusive), LockResult::Busy);
    // With b's lock gone, c is opened fresh to learn whether a's refused raise left its shared
    // lock in place.
    b.unlockByte(kRecordLock);
    NativeFile c = openTable(path);
    EXPECT_EQ(c.tryLockByte(kRecordLock, LockKind::Exclusive), LockResult::Busy) << "the shared lock was kept";
    EXPECT_EQ(a.tryLockByte(kRecordLock, LockKind::Exclusive), LockResult::Taken);

    // One unlock frees it, however often it was taken; closing frees the rest at once.
    a.unlockByte(kRecordLock);
    EXPECT_EQ(c.tryLockByte(kRecordLock, LockKind::Exclusive), LockResult::Taken);
    // c holds the byte exclusively here, and closing it without an unlock must free it for b.
    c.close();
    EXPECT_EQ(b.tryLockByte(kRecordLock, LockKind::Exclusive), LockResult::Taken);

    // The bytes themselves stay readable and writable for every open file.
    char bytes[4] = {};
    EXPECT_EQ(a.readAt(2, bytes, 4), 4);
    EXPECT_EQ(QByteArray(bytes, 4), QByteArray("2345"));
    EXPECT_TRUE(a.writeAt(8, "AB", 2));
    // Writing AB at offset 8 keeps the file at ten bytes, so a four-byte read from 8 returns only
    // 2.
    EXPECT_EQ(a.readAt(8, bytes, 4), 2) << "a read at the end is short";
}

// The writer's exclusive whole-file lock turns away the reader's lock request, yet the append
// grows the file from 10 to 13 bytes and the reader sees all of them.
TEST(NativeFileLocks, TheWholeFileLockExcludesOnlyOthersWhoAskForIt)
{
    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("journal"));
    NativeFile writer;
    NativeFile reader;
    ASSERT_EQ(writer.open(path, Access::Append), NativeFile::Opened::Yes);
    ASSERT_EQ(reader.open(path, Access::Read), NativeFile::Opened::Yes);
    EXPECT_EQ(writer.tryLockWhole(LockKind::Exclusive), LockResult::Taken);
    EXPECT_EQ(reader.tryLockWhole(LockKind::Shared), LockResult::Busy);
    EXPECT_TRUE(writer.append("xyz", 3));
    char bytes[16] = {};
    EXPECT_EQ(reader.readAt(0, bytes, sizeof bytes), 13) << "its lock hides no byte of the file";
    EXPECT_EQ(QByteArray(bytes, 13), QByteArray("0123456789xyz"));
    // Closing the writer is what frees its whole-file lock; no unlock is called.
    writer.close();
    EXPECT_EQ(reader.tryLockWhole(LockKind::Shared), LockResult::Taken);
}

// createNew must refuse a name already in use and stay closed; removeFile on a path already gone
// still reports success.
TEST(NativeFileCreation, CreateNewRefusesAnyNameTakenAndRemoveForgetsNothingMissing)
{
    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("note"), "theirs");
    NativeFile file;
    EXPECT_EQ(file.createNew(path), NativeFile::Created::Exists);
    EXPECT_FALSE(file.isOpen());
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    EXPECT_EQ(file.createNew(fresh), NativeFile::Created::Yes);
    EXPECT_TRUE(file.writeAt(0, "ours", 4));
    EXPECT_TRUE(file.flush());
    EXPECT_EQ(file.size(), std::optional<std::int64_t>(4));
    file.close();
    EXPECT_FALSE(removeFile(fresh).failed());
    EXPECT_FALSE(exists(fresh));
    EXPECT_FALSE(removeFile(fresh).failed()) << "nothing to remove is no failure";
    EXPECT_FALSE(syncFolder(dir.path()).failed());

    NativeFile missing;
    // A missing file is reported differently by the two opens: open answers NotFound, openShared
    // only CannotOpen, with error text set.
    EXPECT_EQ(missing.open(dir.filePath(QStringLiteral("none")), Access::Read), NativeFile::Opened::NotFound);
    EXPECT_EQ(missing.openShared(dir.filePath(QStringLiteral("none")), true), NativeFile::SharedOpen::CannotOpen);
    EXPECT_FALSE(missing.error().text().isEmpty());
}

// old keeps its handle while replaceFile puts the draft under the current name; isNamedBy then
// reports the open file is no longer the one that path reaches, and reading by path gives the
// draft's bytes.
TEST(NativeFileCreation, ARenameOverAnOpenFileLeavesItNamedByNothing)
{
    QTemporaryDir dir;
    const QString current = makeFile(dir, QStringLiteral("journal"), "old");
    const QString draft = makeFile(dir, QStringLiteral("journal.new"), "new");
    NativeFile old;
    ASSERT_EQ(old.open(current, Access::Append), NativeFile::Opened::Yes);
    EXPECT_TRUE(old.isNamedBy(current));
    const SystemError error = replaceFile(draft, current);
    EXPECT_FALSE(error.failed()) << error.text().toStdString();
    EXPECT_FALSE(old.isNamedBy(current));
    QFile file(current);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("new"));
}

// Who else may write or read a file that decides where payments go.
#ifdef _WIN32
/// Gives the file an access list of its own (nothing inherited): the user running the test may do
/// anything, Everyone the rights given.
void setAccess(const QString& path, DWORD everyone)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Sized for TOKEN_USER plus the largest SID, because the user's SID is written into the same
    // buffer after the struct.
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &length));
    // The SID used later points into user, not into the token, so the token can be closed here.
    CloseHandle(token);
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof world;
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, world, &size));

    EXPLICIT_ACCESSW entries[2]{};
    const auto grant = [](EXPLICIT_ACCESSW& entry, void* sid, DWORD rights) {
        entry.grfAccessPermissions = rights;
        entry.grfAccessMode = GRANT_ACCESS;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    };
    grant(entries[0], reinterpret_cast<TOKEN_USER*>(user)->User.Sid, GENERIC_ALL);
    grant(entries[1], world, everyone);
    PACL acl = nullptr;
    // With no rights asked for Everyone, only the user's entry is passed, so Everyone gets no
    // entry at all.
    ASSERT_EQ(SetEntriesInAclW(everyone != 0 ? 2 : 1, entries, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // Protecting the list keeps the temporary folder's inherited entries from granting others
    // rights the case did not ask for.
    EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    acl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    // SetEntriesInAclW allocates the list with LocalAlloc, so it is freed once applied.
    LocalFree(acl);
}
#endif

// One access case: a name for the test and whether users other than the owner get write and read
// rights.
struct ExposureCase
{
    const char* name;
    bool othersWrite;
    bool othersRead;
};

class FileExposure : public ::testing::TestWithParam<ExposureCase>
{
};

// The test created the file itself, so no foreign owner is expected, and each of othersMayWrite
// and othersMayRead must name someone exactly when the case granted that right.
TEST_P(FileExposure, NamesWhoElseMayWriteOrRead)
{
    const ExposureCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("kaorvalis.conf"), "token = x\n");
#ifdef _WIN32
    // Elsewhere chmod starts from 0600 for the owner and adds S_IROTH or S_IWOTH, so EveryoneReads
    // gives 0604.
    setAccess(path, (c.othersRead ? FILE_GENERIC_READ : 0) | (c.othersWrite ? FILE_GENERIC_WRITE : 0));
#else
    ::chmod(QFile::encodeName(path).constData(), 0600 | (c.othersRead ? S_IROTH : 0) | (c.othersWrite ? S_IWOTH : 0));
#endif
    NativeFile file;
    ASSERT_EQ(file.open(path, Access::Read), NativeFile::Opened::Yes);
    const std::optional<Exposure> exposure = file.exposure();
    ASSERT_TRUE(exposure) << file.error().text().toStdString();
    EXPECT_TRUE(exposure->regular);
    EXPECT_EQ(exposure->size, 10);
    EXPECT_TRUE(exposure->foreignOwner.isEmpty()) << exposure->foreignOwner.toStdString();
    EXPECT_EQ(!exposure->othersMayWrite.isEmpty(), c.othersWrite) << exposure->othersMayWrite.toStdString();
    EXPECT_EQ(!exposure->othersMayRead.isEmpty(), c.othersRead) << exposure->othersMayRead.toStdString();
}

// The name generator makes each case's name the test's suffix, such as OwnerOnly.
INSTANTIATE_TEST_SUITE_P(Modes, FileExposure,
                         ::testing::Values(ExposureCase{"OwnerOnly", false, false},
                                           ExposureCase{"EveryoneReads", false, true},
                                           ExposureCase{"EveryoneWrites", true, false},
                                           ExposureCase{"EveryoneReadsAndWrites", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kaorvalis::platform
