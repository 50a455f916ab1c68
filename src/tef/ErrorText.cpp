/*
 * Turns an exception into operator text: the program's own error message when it is one, otherwise
 * its what().
 */
#include "tef/ErrorText.h"

#include "core/Error.h"

namespace kaorvalis::tef {

QString errorText(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const kaorvalis::Error*>(&e)) {
        return own->message();
    }
    return QString::fromLocal8Bit(e.what());
}

} // namespace kaorvalis::tef
