#pragma once

#include "tef/RunValues.h"

#include <QStringList>

#include <exception>

namespace kaorvalis::ui {

/// What the ERP's command line gives the window: the run values it fills, whether the six
/// parameters are there, and the fault of one that is not a number.
struct LaunchParameters
{
    tef::RunValues run;
    /// The ERP always passes six parameters; with fewer the window says "Não disponivel" and ends.
    bool complete = false;
    /// A number parameter that is not one: the values before it are kept, and the window raises
    /// this at creation, under the error report, where the operator has always met it.
    std::exception_ptr fault;
};

/// Reads the launch's arguments: the executable's path first, then the ERP's parameters (company
/// folder, option, copy id, operator, launch code, access level). An empty parameter keeps the
/// default.
LaunchParameters readLaunchParameters(const QStringList& arguments);

} // namespace kaorvalis::ui
