// The rejection report and the notice of a generic answer, as the operator reads them.
#include "UiTestSupport.h"

#include "api/Json.h"
#include "api/Records.h"
#include "tef/Reports.h"
#include "ui/TfrmOrvalis.h"

#include <gtest/gtest.h>

using namespace kaorvalis;
using namespace kaorvalis::ui;

// Checks that the lines of rejectionReport reach the form's log in order after a line already
// there, and that a failed generic answer becomes an error notice.
TEST(Reports, RejectionReportFollowsTheLogsLines)
{
    uitest::Seams seams;
    uitest::launchWith({QStringLiteral("/tmp"), QStringLiteral("11"), QStringLiteral("SA-000"),
                        QStringLiteral("CAIXA9"), QStringLiteral("1"), QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    // This line is logged before the report, so the checks show that the report adds its lines
    // after those already in the log.
    w.AddLog(QStringLiteral("antes"));
    api::TRejeitarPagamentoResponse r;
    r.Status = true;
    r.Message = QStringLiteral("Pagamento cancelado");
    r.Data().PaymentUniqueid = 4711;
    for (const QString& line : tef::rejectionReport(r)) {
        w.AddLog(line);
    }
    const QStringList log = uitest::logLines(w);
    // The count is one earlier line plus the report's thirty lines, so any change to how many
    // lines the report gives fails here.
    ASSERT_EQ(log.size(), 31);
    // A true status is shown as "True", and an empty line separates the header block from the
    // payment data block.
    EXPECT_EQ(log.mid(0, 6),
              QStringList({QStringLiteral("antes"), QStringLiteral("=== REJEIÇÃO DE PAGAMENTO ==="),
                           QStringLiteral("Status: True"), QStringLiteral("Mensagem: Pagamento cancelado"), QString(),
                           QStringLiteral("=== DADOS DO PAGAMENTO REJEITADO ===")}));
    EXPECT_EQ(log[6], QStringLiteral("Payment Unique ID: 4711"));
    EXPECT_EQ(log.last(), QStringLiteral("====================================="));

    // An answer whose status is false gives "Erro: " followed by its message, here "Erro: Falhou".
    EXPECT_EQ(tef::answerNotice(*api::parseJson(u"{\"status\":false,\"message\":\"Falhou\"}")),
              QStringLiteral("Erro: Falhou"));
}
