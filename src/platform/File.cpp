// What a NativeFile is alike on every system; the calls to the system are in FilePosix.cpp and
// FileWindows.cpp.
#include "platform/File.h"

#include <cstring>
#include <utility>

namespace kaorvalis::platform {

SystemError SystemError::fromErrno(int number)
{
    return SystemError(QString::fromLocal8Bit(std::strerror(number)));
}

NativeFile::~NativeFile()
{
    close();
}

NativeFile::NativeFile(NativeFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_writable(std::exchange(other.m_writable, false)),
      m_error(std::move(other.m_error)), m_byteLocks(std::move(other.m_byteLocks))
{
}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept
{
    std::swap(m_handle, other.m_handle);
    std::swap(m_writable, other.m_writable);
    std::swap(m_error, other.m_error);
    std::swap(m_byteLocks, other.m_byteLocks);
    return *this;
}

bool NativeFile::fail()
{
    m_error = SystemError::last();
    return false;
}

} // namespace kaorvalis::platform
