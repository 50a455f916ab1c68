/*
 * Keeps the operator's message beside a UTF-8 copy, so what() can hand out a pointer that lives as
 * long as the exception.
 */
#include "core/Error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kaorvalis {

// m_utf8 is declared after m_message, so it is built from the already-moved message.
Error::Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

QString exceptionTypeName(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    // Demangled via the C++ ABI; on failure the raw mangled name is used.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

} // namespace kaorvalis
