#pragma once

#include <QString>

#include <cstdint>

namespace kaorvalis::tef {

/// What a launch asks for, the ERP's second parameter. Any other number is a valid launch that
/// the program refuses ("Opção Não disponivel").
enum class LaunchOption : std::int32_t {
    ConsultShowingLog = 3, ///< consult the movement and leave the report in the log
    SendAndConfirm = 5,    ///< send the movement and consult until it settles
    ConsultOnce = 8,       ///< consult the movement once
    Reject = 9,            ///< reject the movement's pending payment
    Interactive = 11,      ///< the window with the grid and the button bar
    None = 99,             ///< nothing, the default
};

/// What one run keeps from its launch: the ERP's parameters, and the payment provider of the
/// current movement.
struct RunValues
{
    bool bPrimeira = true;
    QString sDiretorioEmpresa;
    QString sCopia = QStringLiteral("SA-000");
    QString sUsuario;
    std::int32_t iCodigoLan = 0;
    LaunchOption iOpcao_atalho = LaunchOption::None;
    std::int32_t iPSPPix = 0;
    QString sPSPPosId;
    QString sPSPClient;
};

} // namespace kaorvalis::tef
