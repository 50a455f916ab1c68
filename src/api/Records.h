#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace kaorvalis::api {

// The records the platform's answers are read into. Plain data: one public member per property,
// each starting at its type's default. Nested records are owned: a payment always holds an
// order and a data part, a rejection always holds a payment, a list owns its items, and
// destroying the outer record destroys everything inside it. Amounts are extended precision.

/// A client (company) registered on the platform. Its "status" is a boolean.
class TCliente
{
public:
    bool Status = false;
    std::int32_t Ativo = 0;
    QString CNPJ_CPF;
    QString NomeEmpresa;
    QString Contato;
    std::int32_t LimitePOS = 0;
    QString SitefEmpresa;
    QString SitefCNPJ_CPF;
    QString SitefBanco;
    QString Chave;
    std::int32_t SofthouseId = 0;
    QString UpdatedAt;
    QString CreatedAt;
    std::int32_t Id = 0;
};

/// A POS terminal of a client. Its "status" is an integer.
class TPOS
{
public:
    std::int32_t Status = 0;
    QString Banco;
    QString Chave;
    std::int32_t ClienteId = 0;
    QString CreatedAt;
    QString UpdatedAt;
    QString DateAtivacao;
    QString DeletedAt;
    std::int32_t Id = 0;
    QString Nome;
};

class TExcluirPOSResponse
{
public:
    QString Message;
};

/// What was asked of the terminal.
class TPaymentOrder
{
public:
    std::int32_t PosId = 0;
    std::int32_t InstallmentType = 0;
    QString TransactionType;
    std::int32_t InstallmentCount = 0;
    long double Amount = 0.0L;
    QString OrderId;
    QString Description;
};

/// What the terminal and the acquirer returned; times and codes as the texts the API sends.
class TPaymentData
{
public:
    std::int32_t PosId = 0;
    QString IdPayment;
    QString CardholderName;
    QString Brand;
    QString NSU;
    QString AuthorizationCode;
    QString AuthorizationDateTime;
    QString AcquirerBanco;
    QString AcquirerCNPJ;
};

class TPagamento
{
public:
    TPagamento();

    std::int32_t PaymentUniqueid = 0;
    QString CreatedAt;
    std::int32_t PaymentStatus = 0;
    QString PaymentMessage;

    /// Never absent: empty parts until an answer carries them.
    TPaymentOrder& PaymentOrder() { return *FPaymentOrder; }
    const TPaymentOrder& PaymentOrder() const { return *FPaymentOrder; }
    TPaymentData& PaymentData() { return *FPaymentData; }
    const TPaymentData& PaymentData() const { return *FPaymentData; }

    /// Replaces a part; a null pointer is ignored, so the part is never absent.
    void setPaymentOrder(std::unique_ptr<TPaymentOrder> order);
    void setPaymentData(std::unique_ptr<TPaymentData> data);

private:
    std::unique_ptr<TPaymentOrder> FPaymentOrder;
    std::unique_ptr<TPaymentData> FPaymentData;
};

class TRejeitarPagamentoResponse
{
public:
    TRejeitarPagamentoResponse();

    bool Status = false;
    QString Message;

    /// Never absent: an empty payment until the answer carries one.
    TPagamento& Data() { return *FData; }
    const TPagamento& Data() const { return *FData; }
    void setData(std::unique_ptr<TPagamento> data);

private:
    std::unique_ptr<TPagamento> FData;
};

/// A page of a list as the platform answers it; the numbers are taken as they come.
template <typename Item> class TPagedList
{
public:
    using Items = std::vector<std::unique_ptr<Item>>;

    std::int32_t Total = 0;
    std::int32_t PerPage = 0;
    std::int32_t CurrentPage = 0;
    std::int32_t LastPage = 0;
    std::int32_t ToPage = 0;

    /// The owning list, in the order of the answer's array.
    Items& Data() { return FData; }
    const Items& Data() const { return FData; }

private:
    Items FData;
};

class TListaClientes : public TPagedList<TCliente>
{
};

class TListaPOS : public TPagedList<TPOS>
{
};

class TListaPagamentos : public TPagedList<TPagamento>
{
};

} // namespace kaorvalis::api
