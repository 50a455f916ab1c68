/*
 * Decides, before a movement's payment order goes out, whether the platform already holds a
 * payment from an earlier order of this movement or of its sale. check reads the journal's earlier
 * intents, builds the keys to ask for, and loops. In each pass, listAll gathers the platform's
 * payments for every key and liveOwnable keeps the live ones no other movement claims. The pass
 * ends in one payment to adopt, an exception from conflict, nullptr, or a pause in mayStillArrive
 * before listing again. cancelOnPlatform rejects chosen payments one at a time and journals each
 * answer.
 */
#include "tef/SendGuard.h"

#include "api/Records.h"
#include "api/TDTOrvalis.h"
#include "core/Seams.h"
#include "tef/ErrorText.h"
#include "tef/MovementError.h"
#include "tef/Reports.h"
#include "tef/WorkflowJournal.h"
#include "tef/WorkflowView.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <set>

namespace kaorvalis::tef {

namespace {

const QChar kCarriageReturn(u'\r');
// How often the platform is asked again while an earlier order may still reach it.
constexpr int kListAgainMs = 4000;
// An order whose answer never came may still be acted on after the client gave up on it: the
// platform is given the whole time the client would have waited, and this much more.
constexpr qint64 kLateCreationMarginMs = 15000;

QString waitText(std::int32_t code)
{
    return QStringLiteral("Verificando pagamento anterior:") + QString::number(code);
}

// Anything not authorised reads as pending, which holds because conflict is only given live
// payments.
QString paymentLine(const api::TPagamento& p)
{
    return QStringLiteral("Id %1 - %2 - Valor: %3 - Pedido: %4")
        .arg(QString::number(p.PaymentUniqueid),
             isAuthorised(p) ? QStringLiteral("Autorizado") : QStringLiteral("Pendente"),
             formatAmount(p.PaymentOrder().Amount), p.PaymentOrder().OrderId);
}

// Keeps the payments' order; listAll has already dropped repeated ids.
std::vector<std::int32_t> idsOf(const std::vector<const api::TPagamento*>& payments)
{
    std::vector<std::int32_t> ids;
    for (const api::TPagamento* p : payments) {
        ids.push_back(p->PaymentUniqueid);
    }
    return ids;
}

} // namespace

SendGuard::SendGuard(api::TDTOrvalis& api, WorkflowView& view, WorkflowJournal& journal,
                     std::function<bool(std::int32_t)> heldByAnotherRow, bool afterCancelling)
    : m_api(api), m_view(view), m_journal(journal), m_heldByAnotherRow(std::move(heldByAnotherRow)),
      m_afterCancelling(afterCancelling)
{
}

std::unique_ptr<api::TPagamento> SendGuard::check(std::int32_t code, const PaymentRequest& request)
{
    // nullopt means the journal could not be read. The platform is then asked once, with the row's
    // own key, and the loop ends after that lookup. An empty list means no earlier order that may
    // have made a payment, so no request is made.
    const std::optional<std::vector<EarlierIntent>> intents = m_journal.earlierIntents(code, request.OrderID);
    if (intents && intents->empty()) {
        return nullptr;
    }
    // What the row names now, and whatever each earlier order named: the ERP may have changed
    // the document, the amount or the provider since.
    std::vector<OrderKey> keys{OrderKey{request.OrderID, request.ClienteChave, request.POSId}};
    for (const EarlierIntent& intent : intents.value_or(std::vector<EarlierIntent>{})) {
        if (std::find(keys.begin(), keys.end(), intent.key) == keys.end()) {
            keys.push_back(intent.key);
        }
    }
    m_view.showWaitText(waitText(code));
    while (true) {
        std::vector<std::unique_ptr<api::TPagamento>> listed = listAll(code, keys);
        const std::vector<const api::TPagamento*> live = liveOwnable(code, listed);
        // Adoption needs exactly one live candidate with the request's reference, amount to the
        // cent and POS. Two live payments, or one whose amount changed, go to conflict instead.
        const bool adoptable = live.size() == 1 && isSamePayment(*live.front(), request);
        m_journal.lookup(code, keys, listed.size(), idsOf(live), adoptable ? live.front() : nullptr);
        if (adoptable) {
            // live only holds raw pointers into listed, so the match is moved out of the list that
            // owns it.
            for (std::unique_ptr<api::TPagamento>& p : listed) {
                if (p.get() == live.front()) {
                    return std::move(p);
                }
            }
        }
        if (!live.empty()) {
            conflict(code, live);
        }
        // With nothing live, the loop ends unless an earlier order may still arrive;
        // mayStillArrive then pauses and returns true to list again from scratch.
        if (!intents || !mayStillArrive(code, *intents)) {
            return nullptr;
        }
    }
}

std::vector<std::unique_ptr<api::TPagamento>> SendGuard::listAll(std::int32_t code, const std::vector<OrderKey>& keys)
{
    std::vector<std::unique_ptr<api::TPagamento>> all;
    std::set<std::int32_t> seen;
    for (const OrderKey& key : keys) {
        std::vector<std::unique_ptr<api::TPagamento>> found;
        try {
            // Any failure, whether the API's or listPayments' MovementError, is journaled as
            // lookup and raised as MovementError, so check never returns nullptr after a failed
            // lookup.
            m_view.awaitPlatform([&] { found = listPayments(m_api, key); });
        } catch (const std::exception& e) {
            m_journal.error(code, QStringLiteral("lookup"), e);
            throw MovementError(QStringLiteral("Não foi possível verificar na plataforma se este movimento já tem um "
                                               "pagamento; nada foi enviado.") +
                                kCarriageReturn + errorText(e));
        }
        for (std::unique_ptr<api::TPagamento>& p : found) {
            // The filter is the platform's; only what is of the order asked for counts.
            if (p->PaymentOrder().OrderId == key.order && seen.insert(p->PaymentUniqueid).second) {
                all.push_back(std::move(p));
            }
        }
    }
    return all;
}

std::vector<const api::TPagamento*> SendGuard::liveOwnable(std::int32_t code,
                                                           const std::vector<std::unique_ptr<api::TPagamento>>& listed)
{
    std::set<std::int32_t> liveIds;
    for (const std::unique_ptr<api::TPagamento>& p : listed) {
        if (isLive(*p)) {
            liveIds.insert(p->PaymentUniqueid);
        }
    }
    // Another movement's payment is never this one's, even for the same sale: a sale paid with
    // two cards has two movements with one order reference.
    const std::set<std::int32_t> tied = m_journal.tiedToOtherMovements(code, liveIds);
    std::vector<const api::TPagamento*> live;
    for (const std::unique_ptr<api::TPagamento>& p : listed) {
        // Either the journal's record of other codes or the caller's rows excludes a payment.
        if (isLive(*p) && tied.count(p->PaymentUniqueid) == 0 && !m_heldByAnotherRow(p->PaymentUniqueid)) {
            live.push_back(p.get());
        }
    }
    return live;
}

void SendGuard::conflict(std::int32_t code, const std::vector<const api::TPagamento*>& live)
{
    QString text = QStringLiteral("A plataforma já tem pagamento deste movimento que não pode ser adotado:");
    for (const api::TPagamento* p : live) {
        text += kCarriageReturn + paymentLine(*p);
    }
    // An authorised payment may already have charged the customer, so cancelling and resending is
    // not offered.
    if (std::any_of(live.begin(), live.end(), [](const api::TPagamento* p) { return isAuthorised(*p); })) {
        m_journal.choice(code, QStringLiteral("authorised"), idsOf(live));
        throw SendStopped(text + kCarriageReturn +
                          QStringLiteral("Há pagamento autorizado: nada foi enviado. Resolva-o na plataforma "
                                         "antes de enviar de novo."));
    }
    if (m_afterCancelling) {
        // The operator had them cancelled a moment ago: the platform did not do it, or others came.
        m_journal.choice(code, QStringLiteral("still-live"), idsOf(live));
        throw SendStopped(text + kCarriageReturn + QStringLiteral("Continua ativo na plataforma: nada foi enviado."));
    }
    // Only pending payments reach this point; their ids travel with the exception so the
    // operator's choice can name them.
    throw PendingConflict(text + kCarriageReturn + QStringLiteral("Cancelar na plataforma e enviar um novo pagamento?"),
                          idsOf(live));
}

void SendGuard::cancelOnPlatform(std::int32_t code, const std::vector<std::int32_t>& payments)
{
    // Stops at the first payment that cannot be cancelled; the ones before it stay cancelled and
    // are already journaled.
    for (const std::int32_t id : payments) {
        std::unique_ptr<api::TRejeitarPagamentoResponse> answer;
        try {
            m_view.awaitPlatform([&] { answer = m_api.RejeitarPagamento(id); });
        } catch (const std::exception& e) {
            m_journal.error(code, QStringLiteral("cancel-earlier"), e);
            throw SendStopped(
                QStringLiteral("Não foi possível cancelar o pagamento %1 na plataforma; nada foi enviado.").arg(id) +
                kCarriageReturn + errorText(e));
        }
        m_journal.rejection(code, id, answer->Status, answer->Message);
        if (!answer->Status) {
            throw SendStopped(QStringLiteral("A plataforma não cancelou o pagamento %1; nada foi enviado.").arg(id) +
                              kCarriageReturn + answer->Message);
        }
    }
}

bool SendGuard::mayStillArrive(std::int32_t code, const std::vector<EarlierIntent>& intents)
{
    // The first term is widened to qint64 so the sum cannot overflow int. With timeouts of 10000
    // and 30000 ms, the window is 10000 + 30000 + 15000 = 55000 ms.
    const qint64 window = qint64{m_api.connectTimeoutMs()} + m_api.readTimeoutMs() + kLateCreationMarginMs;
    const QDateTime now = seams::now();
    QDateTime until;
    for (const EarlierIntent& intent : intents) {
        if (!intent.mayBeTravelling() || !intent.time.isValid()) {
            continue;
        }
        // Another workstation's clock may run ahead: never longer than one whole window from now.
        const QDateTime end = std::min(intent.time.addMSecs(window), now.addMSecs(window));
        // The latest deadline wins. For example, intents at t and t+20 s with a 55000 ms window
        // wait until t+75 s, listing every 4000 ms.
        if (!until.isValid() || end > until) {
            until = end;
        }
    }
    if (!until.isValid() || now >= until) {
        return false;
    }
    // The operator can cancel only around the pause; a cancel is journaled as the choice escape.
    m_view.allowCancel();
    m_view.pause(kListAgainMs);
    if (m_view.operatorCancelled()) {
        m_journal.choice(code, QStringLiteral("escape"), {});
        throw SendStopped(QStringLiteral("Verificação de pagamento anterior interrompida pelo operador; nada foi "
                                         "enviado."));
    }
    m_view.showWaitText(waitText(code));
    return true;
}

} // namespace kaorvalis::tef
