#include "ui/LaunchParameters.h"

#include "core/Conversions.h"

namespace kaorvalis::ui {

namespace {

constexpr int kParameters = 6;

} // namespace

LaunchParameters readLaunchParameters(const QStringList& arguments)
{
    LaunchParameters launch;
    const auto parameter = [&](int index) { return index < arguments.size() ? arguments[index] : QString(); };
    launch.complete = arguments.size() - 1 >= kParameters;
    if (!launch.complete) {
        return launch;
    }
    tef::RunValues& run = launch.run;
    try {
        run.sDiretorioEmpresa = parameter(1);
        if (!parameter(2).isEmpty()) {
            run.iOpcao_atalho = static_cast<tef::LaunchOption>(StrToInt(parameter(2)));
        }
        if (!parameter(3).isEmpty()) {
            run.sCopia = parameter(3);
        }
        if (!parameter(4).isEmpty()) {
            run.sUsuario = parameter(4);
        }
        if (!parameter(5).isEmpty()) {
            run.iCodigoLan = StrToInt(parameter(5));
        }
        // The access level is read by nothing, but a launch whose level is not a number has
        // always been reported as one.
        if (!parameter(6).isEmpty()) {
            StrToInt(parameter(6));
        }
    } catch (...) {
        launch.fault = std::current_exception();
    }
    return launch;
}

} // namespace kaorvalis::ui
