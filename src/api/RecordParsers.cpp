/*
 * Turns parsed answer objects into the record types, one field per member, read through the
 * JsonReaders helpers. Scalar fields never fail and fall back to their defaults. Structure is
 * checked where nesting begins: nestedObject checks a payment's order and data parts and a
 * rejection's payment. parseList checks the paged lists: it reads the page counters, then builds
 * one item per element of the array under "data" with the item parser it is given. A JsonTypeError
 * thrown there unwinds through the unique_ptr, so no partial record reaches the caller.
 */
#include "api/RecordParsers.h"

#include "api/JsonError.h"
#include "api/JsonReaders.h"

namespace kaorvalis::api {

namespace {

/// The nested object under name: nullptr when missing, JsonTypeError for any other kind.
const JsonValue* nestedObject(const JsonValue* object, QStringView name)
{
    // Unlike the scalar readers, this counts null as present and of the wrong kind, so a null
    // nested member throws.
    const JsonValue* value = object ? object->member(name) : nullptr;
    if (value && !value->isObject()) {
        throw JsonTypeError();
    }
    // Returning nullptr for a missing member lets the caller keep the record's own empty part.
    return value;
}

template <typename List, typename ParseItem>
std::unique_ptr<List> parseList(const JsonValue* object, ParseItem parseItem)
{
    auto list = std::make_unique<List>();
    // The counters are read before "data" is checked, but a later throw discards them along with
    // the list.
    list->Total = JSONInt(object, u"total");
    list->PerPage = JSONInt(object, u"per_page");
    list->CurrentPage = JSONInt(object, u"current_page");
    list->LastPage = JSONInt(object, u"last_page");
    // "to" is stored in ToPage as it comes; the page numbers are not checked against each other.
    list->ToPage = JSONInt(object, u"to");
    const JsonValue* data = object ? object->member(u"data") : nullptr;
    // No "data" member, or no object at all, gives an empty page, not an error.
    if (!data) {
        return list;
    }
    if (!data->isArray()) {
        throw JsonTypeError();
    }
    // Reserves once for the whole page; items are pushed in array order, so Data()[i] comes from
    // element i.
    list->Data().reserve(static_cast<std::size_t>(data->size()));
    for (qsizetype i = 0; i < data->size(); ++i) {
        const JsonValue& element = data->at(i);
        if (!element.isObject()) {
            throw JsonTypeError();
        }
        // The item parser gets a pointer into data for this call only; the parsers store only the
        // values they read, never the pointer.
        list->Data().push_back(parseItem(&element));
    }
    return list;
}

} // namespace

std::unique_ptr<TCliente> ParseCliente(const JsonValue* object)
{
    auto c = std::make_unique<TCliente>();
    // Status is a boolean here and an integer in ParsePOS, matching the two record types.
    c->Status = JSONBool(object, u"status");
    c->Ativo = JSONInt(object, u"ativo");
    c->CNPJ_CPF = JSONStr(object, u"cnpj_cpf");
    c->NomeEmpresa = JSONStr(object, u"nome_empresa");
    c->Contato = JSONStr(object, u"contato");
    c->LimitePOS = JSONInt(object, u"limite_pos");
    c->SitefEmpresa = JSONStr(object, u"sitef_empresa");
    c->SitefCNPJ_CPF = JSONStr(object, u"sitef_cnpj_cpf");
    c->SitefBanco = JSONStr(object, u"sitef_banco");
    c->Chave = JSONStr(object, u"chave");
    c->SofthouseId = JSONInt(object, u"softhouse_id");
    c->UpdatedAt = JSONStr(object, u"updated_at");
    c->CreatedAt = JSONStr(object, u"created_at");
    c->Id = JSONInt(object, u"id");
    return c;
}

std::unique_ptr<TListaClientes> ParseListaClientes(const JsonValue* object)
{
    // ParseCliente is the item parser; the list type fixes the item type through TPagedList.
    return parseList<TListaClientes>(object, &ParseCliente);
}

std::unique_ptr<TPOS> ParsePOS(const JsonValue* object)
{
    auto p = std::make_unique<TPOS>();
    p->Status = JSONInt(object, u"status");
    p->Banco = JSONStr(object, u"banco");
    p->Chave = JSONStr(object, u"chave");
    p->ClienteId = JSONInt(object, u"cliente_id");
    p->CreatedAt = JSONStr(object, u"created_at");
    p->UpdatedAt = JSONStr(object, u"updated_at");
    p->DateAtivacao = JSONStr(object, u"date_ativacao");
    p->DeletedAt = JSONStr(object, u"deleted_at");
    p->Id = JSONInt(object, u"id");
    p->Nome = JSONStr(object, u"nome");
    return p;
}

std::unique_ptr<TListaPOS> ParseListaPOS(const JsonValue* object)
{
    return parseList<TListaPOS>(object, &ParsePOS);
}

std::unique_ptr<TExcluirPOSResponse> ParseExcluirPOSResponse(const JsonValue* object)
{
    auto r = std::make_unique<TExcluirPOSResponse>();
    r->Message = JSONStr(object, u"message");
    return r;
}

std::unique_ptr<TPaymentOrder> ParsePaymentOrder(const JsonValue* object)
{
    auto o = std::make_unique<TPaymentOrder>();
    o->PosId = JSONInt(object, u"pos_id");
    o->InstallmentType = JSONInt(object, u"installment_type");
    o->TransactionType = JSONStr(object, u"transaction_type");
    o->InstallmentCount = JSONInt(object, u"installment_count");
    // Read through JSONFloat, so both 12.5 and the string "12.5" give 12.5, while "12,5" gives 0.
    o->Amount = JSONFloat(object, u"amount");
    o->OrderId = JSONStr(object, u"order_id");
    o->Description = JSONStr(object, u"description");
    return o;
}

std::unique_ptr<TPaymentData> ParsePaymentData(const JsonValue* object)
{
    auto d = std::make_unique<TPaymentData>();
    d->PosId = JSONInt(object, u"pos_id");
    d->IdPayment = JSONStr(object, u"id_payment");
    d->CardholderName = JSONStr(object, u"cardholder_name");
    d->Brand = JSONStr(object, u"brand");
    d->NSU = JSONStr(object, u"nsu");
    d->AuthorizationCode = JSONStr(object, u"authorization_code");
    d->AuthorizationDateTime = JSONStr(object, u"authorization_date_time");
    d->AcquirerBanco = JSONStr(object, u"acquirer_banco");
    d->AcquirerCNPJ = JSONStr(object, u"acquirer_cnpj");
    return d;
}

std::unique_ptr<TPagamento> ParsePagamento(const JsonValue* object)
{
    auto p = std::make_unique<TPagamento>();
    p->PaymentUniqueid = JSONInt(object, u"payment_uniqueid");
    p->CreatedAt = JSONStr(object, u"created_at");
    p->PaymentStatus = JSONInt(object, u"payment_status");
    p->PaymentMessage = JSONStr(object, u"payment_message");
    // Set only when present, so a missing part keeps the empty one the constructor made; a null or
    // non-object part throws instead.
    if (const JsonValue* order = nestedObject(object, u"payment_order")) {
        p->setPaymentOrder(ParsePaymentOrder(order));
    }
    if (const JsonValue* data = nestedObject(object, u"payment_data")) {
        p->setPaymentData(ParsePaymentData(data));
    }
    return p;
}

std::unique_ptr<TListaPagamentos> ParseListaPagamentos(const JsonValue* object)
{
    return parseList<TListaPagamentos>(object, &ParsePagamento);
}

std::unique_ptr<TRejeitarPagamentoResponse> ParseRejeitarPagamentoResponse(const JsonValue* object)
{
    auto r = std::make_unique<TRejeitarPagamentoResponse>();
    r->Status = JSONBool(object, u"status");
    r->Message = JSONStr(object, u"message");
    // The payment is read by the same ParsePagamento, so its own nested parts can raise
    // JsonTypeError too.
    if (const JsonValue* data = nestedObject(object, u"data")) {
        r->setData(ParsePagamento(data));
    }
    return r;
}

} // namespace kaorvalis::api
