// The payment reports the operations write into the operator log.
#include "api/Records.h"
#include "tef/Reports.h"
#include "ui/TfrmOrvalis.h"

namespace kaorvalis::ui {

void TfrmOrvalis::ExibirPagamento(const api::TPagamento& pagamento, const QString& titulo)
{
    for (const QString& line : tef::paymentReport(pagamento, titulo)) {
        AddLog(line);
    }
}

} // namespace kaorvalis::ui
