// The payment reports the operations write into the operator log.
#include "api/Json.h"
#include "api/Records.h"
#include "tef/Reports.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"

namespace kaorvalis::ui {

void TfrmOrvalis::ExibirPagamento(const api::TPagamento& pagamento, const QString& titulo)
{
    for (const QString& line : tef::paymentReport(pagamento, titulo)) {
        AddLog(line);
    }
}

void TfrmOrvalis::ExibirPaymentOrder(const api::TPaymentOrder& order, const QString& prefixo)
{
    for (const QString& line : tef::paymentOrderLines(order, prefixo)) {
        AddLog(line);
    }
}

void TfrmOrvalis::ExibirPaymentData(const api::TPaymentData& data, const QString& prefixo)
{
    for (const QString& line : tef::paymentDataLines(data, prefixo)) {
        AddLog(line);
    }
}

void TfrmOrvalis::ExibirRejeicao(const api::TRejeitarPagamentoResponse& resposta)
{
    for (const QString& line : tef::rejectionReport(resposta)) {
        AddLog(line);
    }
}

void TfrmOrvalis::ProcessarResposta(const api::JsonValue& Response)
{
    MessageBox::show(tef::answerNotice(Response));
}

} // namespace kaorvalis::ui
