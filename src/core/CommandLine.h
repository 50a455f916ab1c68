#pragma once

#include <QStringList>

namespace kaorvalis {

/// The launch arguments as the operating system handed them over, before the window toolkit
/// could take any of them for its own options. Parameter 0 is the executable's full path.
///
/// The ERP passes a lone pair of quotes for a parameter it leaves out, and on the platform it
/// was written for such a pair does not count as a parameter: the ones after it move up. Here the
/// shell has already removed the quotes, so an empty argument is dropped the same way.
QStringList launchArgumentsFrom(int argc, const char* const* argv);

/// Keeps the arguments for ParamCount/ParamStr; the entry calls it first thing.
void setLaunchArguments(const QStringList& arguments);

/// Number of parameters after parameter 0.
int ParamCount();

/// Parameter i (0 = the executable's path); empty when there is no such parameter.
QString ParamStr(int index);

} // namespace kaorvalis
