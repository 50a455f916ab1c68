/*
 * Tests the record parsers that turn parsed JSON answers into payment, client, POS and list
 * objects. Each test parses a literal with the json helper, passes a pointer to the JsonValue to a
 * Parse function, and checks the fields of the returned object through ->. Strings holding numbers
 * fill numeric fields, and missing members leave defaults. A nested object or list member of the
 * wrong JSON kind, null included, throws JsonTypeError, so no partial record comes back.
 */
#include "api/JsonError.h"
#include "api/RecordParsers.h"

#include <gtest/gtest.h>

#include <QString>

using namespace kaorvalis::api;
using namespace Qt::StringLiterals;

namespace {

// Parses test input or throws, so a typo in a literal fails loudly instead of handing a null
// object to a parser, which would quietly give defaults.
JsonValue json(const QString& text)
{
    auto value = parseJson(text);
    if (!value) {
        throw std::runtime_error("test JSON does not parse");
    }
    // Moves the parsed value out of the result instead of copying the tree.
    return std::move(*value);
}

// A full payment answer with a top-level part, an order part and a data part; the extra "ignored"
// array checks that unknown members are skipped.
const QString kPayment = uR"({
  "payment_uniqueid": 77, "created_at": "2025-08-01 10:00:00", "payment_status": 4,
  "payment_message": "Autorizado/Pago", "ignored": [1, 2],
  "payment_order": {"pos_id": 106, "installment_type": 1, "transaction_type": "1",
                    "installment_count": 3, "amount": 1234.56, "order_id": "PED-1", "description": "Venda \u00e7"},
  "payment_data": {"pos_id": 106, "id_payment": "abc", "cardholder_name": "MARIA", "brand": "VISA",
                   "nsu": "000123", "authorization_code": "A1B2", "authorization_date_time": "2025-08-01T10:01:02",
                   "acquirer_banco": "Banco X", "acquirer_cnpj": "12345678000199"}
})"_s;

} // namespace

// Each scalar member lands in its field, and the order and data parts are reached through
// accessors that return references.
TEST(ParsePagamento, FillsEveryFieldAndBothParts)
{
    const JsonValue answer = json(kPayment);
    const auto p = ParsePagamento(&answer);
    EXPECT_EQ(p->PaymentUniqueid, 77);
    EXPECT_EQ(p->CreatedAt, u"2025-08-01 10:00:00");
    EXPECT_EQ(p->PaymentStatus, 4);
    EXPECT_EQ(p->PaymentMessage, u"Autorizado/Pago");
    const TPaymentOrder& o = p->PaymentOrder();
    EXPECT_EQ(o.PosId, 106);
    EXPECT_EQ(o.InstallmentType, 1);
    EXPECT_EQ(o.TransactionType, u"1");
    EXPECT_EQ(o.InstallmentCount, 3);
    EXPECT_EQ(o.Amount, 1234.56L);
    EXPECT_EQ(o.OrderId, u"PED-1");
    EXPECT_EQ(o.Description, u"Venda \u00e7");
    const TPaymentData& d = p->PaymentData();
    EXPECT_EQ(d.PosId, 106);
    EXPECT_EQ(d.IdPayment, u"abc");
    EXPECT_EQ(d.CardholderName, u"MARIA");
    EXPECT_EQ(d.Brand, u"VISA");
    EXPECT_EQ(d.NSU, u"000123");
    EXPECT_EQ(d.AuthorizationCode, u"A1B2");
    EXPECT_EQ(d.AuthorizationDateTime, u"2025-08-01T10:01:02");
    EXPECT_EQ(d.AcquirerBanco, u"Banco X");
    EXPECT_EQ(d.AcquirerCNPJ, u"12345678000199");
}

// A null answer still yields a payment whose order and data parts exist, so PaymentOrder() and
// PaymentData() can be read without an absence check.
TEST(ParsePagamento, AbsentObjectGivesEmptyPaymentWithBothParts)
{
    const auto p = ParsePagamento(nullptr);
    EXPECT_EQ(p->PaymentUniqueid, 0);
    EXPECT_EQ(p->PaymentStatus, 0);
    EXPECT_TRUE(p->CreatedAt.isEmpty());
    EXPECT_TRUE(p->PaymentMessage.isEmpty());
    EXPECT_EQ(p->PaymentOrder().Amount, 0.0L);
    EXPECT_TRUE(p->PaymentOrder().OrderId.isEmpty());
    EXPECT_TRUE(p->PaymentData().NSU.isEmpty());
}

TEST(ParsePagamento, StringIdAndMissingDataPart)
{
    // The id arrives as the string "77" and the amount as "10.50", and both still parse as
    // numbers.
    const JsonValue answer = json(uR"({"payment_uniqueid":"77","payment_order":{"amount":"10.50"}})"_s);
    const auto p = ParsePagamento(&answer);
    EXPECT_EQ(p->PaymentUniqueid, 77);
    EXPECT_EQ(p->PaymentOrder().Amount, 10.5L);
    // An absent payment_data member gives an empty data part, while payment_data set to null
    // throws in WrongKindTest.
    EXPECT_EQ(p->PaymentData().PosId, 0);
}

namespace {

// One row of the wrong-kind table, holding an answer and the parser to run on it.
struct WrongKindCase
{
    const char* name;
    const char16_t* answer;
    int parser; // 0 payment, 1 rejection, 2 payment list, 3 client list, 4 POS list
};

void PrintTo(const WrongKindCase& c, std::ostream* os)
{
    *os << c.name;
}

class WrongKindTest : public ::testing::TestWithParam<WrongKindCase>
{
};

} // namespace

TEST_P(WrongKindTest, NestedValueOfTheWrongKindFailsTheWholeParse)
{
    const JsonValue answer = json(QString::fromUtf16(GetParam().answer));
    // Wraps the chosen parser so the try block needs a single call; each branch converts the
    // returned pointer to bool only so the lambda has one return type.
    const auto parse = [&] {
        switch (GetParam().parser) {
        case 0:
            return static_cast<bool>(ParsePagamento(&answer));
        case 1:
            return static_cast<bool>(ParseRejeitarPagamentoResponse(&answer));
        case 2:
            return static_cast<bool>(ParseListaPagamentos(&answer));
        case 3:
            return static_cast<bool>(ParseListaClientes(&answer));
        default:
            return static_cast<bool>(ParseListaPOS(&answer));
        }
    };
    // Reaching FAIL means the parser accepted the input. A JsonTypeError with this exact text is
    // the only passing outcome, and any other exception escapes and fails the test.
    try {
        parse();
        FAIL() << "no error";
    } catch (const JsonTypeError& e) {
        EXPECT_EQ(e.message(), u"Invalid class typecast");
    }
}

// Null counts as the wrong kind for nested objects and lists, and the error surfaces from inside
// list elements and from a payment nested in a rejection answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongKindTest,
    ::testing::Values(WrongKindCase{"PaymentDataNull", uR"({"payment_data":null})", 0},
                      WrongKindCase{"PaymentOrderString", uR"({"payment_order":"x"})", 0},
                      WrongKindCase{"PaymentOrderArray", uR"({"payment_uniqueid":1,"payment_order":[]})", 0},
                      WrongKindCase{"RejectionDataNull", uR"({"status":true,"data":null})", 1},
                      WrongKindCase{"RejectionNestedPaymentBroken", uR"({"data":{"payment_data":1}})", 1},
                      WrongKindCase{"ListDataObject", uR"({"total":1,"data":{}})", 2},
                      WrongKindCase{"ListDataNull", uR"({"data":null})", 3},
                      WrongKindCase{"ListElementNull", uR"({"data":[{},null]})", 4},
                      WrongKindCase{"ListElementNumber", uR"({"data":[1]})", 2},
                      WrongKindCase{"ListItemNestedWrong", uR"({"data":[{"payment_order":true}]})", 2}));

// Pagination fields are copied without validation, so a negative total and a string per_page
// survive, and items keep array order rather than being sorted by uniqueid.
TEST(ParseLista, KeepsTheArraysOrderAndThePaginationAsItComes)
{
    const JsonValue answer = json(uR"({"total":-3,"per_page":"15","current_page":1,"last_page":9,"to":3,
        "data":[{"payment_uniqueid":3},{"payment_uniqueid":1,"payment_order":{"amount":2}},{"payment_uniqueid":2}]})"_s);
    const auto list = ParseListaPagamentos(&answer);
    EXPECT_EQ(list->Total, -3);
    EXPECT_EQ(list->PerPage, 15);
    EXPECT_EQ(list->CurrentPage, 1);
    EXPECT_EQ(list->LastPage, 9);
    // ToPage is filled from the "to" member.
    EXPECT_EQ(list->ToPage, 3);
    ASSERT_EQ(list->Data().size(), 3u);
    EXPECT_EQ(list->Data()[0]->PaymentUniqueid, 3);
    EXPECT_EQ(list->Data()[1]->PaymentUniqueid, 1);
    EXPECT_EQ(list->Data()[1]->PaymentOrder().Amount, 2.0L);
    EXPECT_EQ(list->Data()[2]->PaymentUniqueid, 2);
}

// An empty array, an absent data member and a null answer all give an empty Data() rather than an
// error.
TEST(ParseLista, EmptyOrMissingDataGivesAnEmptyList)
{
    const JsonValue empty = json(uR"({"total":0,"per_page":15,"data":[]})"_s);
    const auto a = ParseListaClientes(&empty);
    EXPECT_EQ(a->PerPage, 15);
    EXPECT_TRUE(a->Data().empty());
    const JsonValue missing = json(uR"({"total":2})"_s);
    EXPECT_TRUE(ParseListaPOS(&missing)->Data().empty());
    EXPECT_TRUE(ParseListaPagamentos(nullptr)->Data().empty());
}

TEST(ParseCliente, FillsEveryFieldWithItsReader)
{
    const JsonValue answer = json(uR"({"status":1,"ativo":"1","cnpj_cpf":"12.345","nome_empresa":"Loja",
        "contato":"Ana","limite_pos":5,"sitef_empresa":"SE","sitef_cnpj_cpf":"99","sitef_banco":"001",
        "chave":"K1","softhouse_id":8,"updated_at":"u","created_at":"c","id":42})"_s);
    const auto c = ParseCliente(&answer);
    EXPECT_FALSE(c->Status); // the number 1 is not true
    // Ativo is numeric, so the string "1" converts to 1, while Status goes through JSONBool and
    // becomes true only for true or its text.
    EXPECT_EQ(c->Ativo, 1);
    EXPECT_EQ(c->CNPJ_CPF, u"12.345");
    EXPECT_EQ(c->NomeEmpresa, u"Loja");
    EXPECT_EQ(c->Contato, u"Ana");
    EXPECT_EQ(c->LimitePOS, 5);
    EXPECT_EQ(c->SitefEmpresa, u"SE");
    EXPECT_EQ(c->SitefCNPJ_CPF, u"99");
    EXPECT_EQ(c->SitefBanco, u"001");
    EXPECT_EQ(c->Chave, u"K1");
    EXPECT_EQ(c->SofthouseId, 8);
    EXPECT_EQ(c->UpdatedAt, u"u");
    EXPECT_EQ(c->CreatedAt, u"c");
    EXPECT_EQ(c->Id, 42);
    const JsonValue active = json(uR"({"status":true})"_s);
    EXPECT_TRUE(ParseCliente(&active)->Status);
}

TEST(ParsePOS, FillsEveryFieldWithItsReader)
{
    const JsonValue answer = json(uR"({"status":2,"banco":"B","chave":"K","cliente_id":"9","created_at":"c",
        "updated_at":"u","date_ativacao":"d","deleted_at":null,"id":7,"nome":"Caixa 1"})"_s);
    const auto p = ParsePOS(&answer);
    EXPECT_EQ(p->Status, 2);
    EXPECT_EQ(p->Banco, u"B");
    EXPECT_EQ(p->Chave, u"K");
    // cliente_id arrives as the string "9" and is read as an integer.
    EXPECT_EQ(p->ClienteId, 9);
    EXPECT_EQ(p->CreatedAt, u"c");
    EXPECT_EQ(p->UpdatedAt, u"u");
    EXPECT_EQ(p->DateAtivacao, u"d");
    // A JSON null in a string field reads as empty, whereas null in a nested object field throws.
    EXPECT_TRUE(p->DeletedAt.isEmpty());
    EXPECT_EQ(p->Id, 7);
    EXPECT_EQ(p->Nome, u"Caixa 1");
    const JsonValue deleted = json(uR"({"message":"POS removido"})"_s);
    // The delete answer only carries its message member here.
    EXPECT_EQ(ParseExcluirPOSResponse(&deleted)->Message, u"POS removido");
}

TEST(ParseRejeitarPagamentoResponse, StatusTextAndNestedPayment)
{
    // status is the string "true", which JSONBool accepts, and data is a nested payment.
    const JsonValue answer = json(uR"({"status":"true","message":"Cancelado","data":{"payment_uniqueid":5}})"_s);
    const auto r = ParseRejeitarPagamentoResponse(&answer);
    EXPECT_TRUE(r->Status);
    EXPECT_EQ(r->Message, u"Cancelado");
    EXPECT_EQ(r->Data().PaymentUniqueid, 5);

    const JsonValue withoutData = json(uR"({"status":false,"message":"Pagamento n\u00e3o encontrado"})"_s);
    const auto empty = ParseRejeitarPagamentoResponse(&withoutData);
    EXPECT_FALSE(empty->Status);
    // Without a data member, Data() still returns an empty payment whose own order part exists.
    EXPECT_EQ(empty->Data().PaymentUniqueid, 0);
    EXPECT_EQ(empty->Data().PaymentOrder().PosId, 0);
}
