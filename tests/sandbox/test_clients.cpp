/*
 * Drives the program's client and terminal calls against the in-process sandbox. The tests check
 * every returned field, list order and paging, and update stamps made under a moved clock. They
 * also check the messages the JSON variants return for missing, duplicate, invalid or foreign
 * data.
 */
#include "SandboxFixture.h"

#include <QRegularExpression>

using namespace kaorvalis;
using namespace kaorvalis::api;
using namespace kaorvalis::sandbox;
using namespace kaorvalis::sandbox::testing;
using namespace Qt::StringLiterals;

namespace {

// Timestamps are checked only for the shape YYYY-MM-DD hh:mm:ss, since their value follows the
// fixture's fixed clock.
const QRegularExpression kDateTime(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"_s);

// Fixed company data with the given POS limit; the tests compare these values field by field.
std::unique_ptr<TCliente> makeClient(TDTOrvalis& client, int limitePos = 0)
{
    return client.CriarCliente(1, u"12.345.678/0001-99"_s, u"Loja \u00c1gua"_s, u"Ana"_s, limitePos, u"SE01"_s,
                               u"12345678000199"_s, u"Banco X"_s);
}

// Falls back to a visible placeholder when the answer or its message member is missing, so a
// failed check still prints something readable.
QString messageOf(const std::optional<JsonValue>& answer)
{
    const JsonValue* m = answer ? answer->member(u"message") : nullptr;
    return m ? m->text() : u"(no message)"_s;
}

} // namespace

TEST_F(SandboxTest, ClientCreateDetailListAndUpdateFillEveryField)
{
    const auto created = makeClient(*client, 2);
    EXPECT_TRUE(created->Status);
    EXPECT_EQ(created->Ativo, 1);
    EXPECT_EQ(created->CNPJ_CPF, u"12.345.678/0001-99"_s);
    EXPECT_EQ(created->NomeEmpresa, u"Loja \u00c1gua"_s);
    EXPECT_EQ(created->Contato, u"Ana"_s);
    EXPECT_EQ(created->LimitePOS, 2);
    EXPECT_EQ(created->SitefEmpresa, u"SE01"_s);
    EXPECT_EQ(created->SitefCNPJ_CPF, u"12345678000199"_s);
    EXPECT_EQ(created->SitefBanco, u"Banco X"_s);
    EXPECT_EQ(created->Chave.size(), 32);
    EXPECT_EQ(created->SofthouseId, 1);
    EXPECT_TRUE(kDateTime.match(created->CreatedAt).hasMatch());
    EXPECT_EQ(created->UpdatedAt, created->CreatedAt);
    EXPECT_EQ(created->Id, 2) << "the demo client is 1";

    const auto detail = client->DetalharCliente(created->Chave);
    EXPECT_EQ(detail->Id, created->Id);
    EXPECT_EQ(detail->NomeEmpresa, created->NomeEmpresa);

    // The list holds the seeded demo client and the new one, demo first, on a single page of up to
    // 15.
    const auto list = client->ListarClientes();
    EXPECT_EQ(list->Total, 2);
    EXPECT_EQ(list->PerPage, 15);
    EXPECT_EQ(list->CurrentPage, 1);
    EXPECT_EQ(list->LastPage, 1);
    EXPECT_EQ(list->ToPage, 2);
    ASSERT_EQ(list->Data().size(), 2u);
    EXPECT_EQ(list->Data()[0]->Chave, QString::fromUtf16(kDemoKey));
    EXPECT_EQ(list->Data()[1]->Chave, created->Chave);

    // Moving the clock an hour makes UpdatedAt differ from CreatedAt, while CreatedAt stays as
    // created.
    clockOffsetSeconds = 3600;
    const auto updated = client->AtualizarCliente(created->Chave, 0, u"111.222.333-44"_s, u"Nova"_s, u"Bia"_s, 5,
                                                  u"SE02"_s, u"11122233344"_s, u"Banco Y"_s);
    EXPECT_EQ(updated->Id, created->Id);
    EXPECT_EQ(updated->Chave, created->Chave);
    EXPECT_EQ(updated->Ativo, 0);
    EXPECT_EQ(updated->CNPJ_CPF, u"111.222.333-44"_s);
    EXPECT_EQ(updated->NomeEmpresa, u"Nova"_s);
    EXPECT_EQ(updated->LimitePOS, 5);
    EXPECT_EQ(updated->SitefBanco, u"Banco Y"_s);
    EXPECT_EQ(updated->CreatedAt, created->CreatedAt);
    EXPECT_NE(updated->UpdatedAt, created->UpdatedAt);
    EXPECT_EQ(client->DetalharCliente(created->Chave)->NomeEmpresa, u"Nova"_s);
}

TEST_F(SandboxTest, ClientErrorsAnswerWithAMessage)
{
    // The typed call still gives an object for a missing client, with Id 0, while the JSON call
    // carries the server's message.
    EXPECT_EQ(client->DetalharCliente(u"nobody"_s)->Id, 0);
    EXPECT_EQ(messageOf(client->DetalharClienteJSON(u"nobody"_s)), u"Cliente não encontrado."_s);
    EXPECT_EQ(messageOf(client->DetalharClienteJSON({})), u"Cliente não encontrado."_s);
    // An encoded slash stays inside the key instead of addressing another resource.
    EXPECT_EQ(messageOf(client->DetalharClienteJSON(u"sandbox-demo/x"_s)), u"Cliente não encontrado."_s);
    EXPECT_EQ(messageOf(client->AtualizarClienteJSON(u"nobody"_s, 1, u"1"_s, u"N"_s, {}, 0, {}, {}, {})),
              u"Cliente não encontrado."_s);

    // A first client with this CNPJ makes the next create with the same one a duplicate.
    makeClient(*client);
    EXPECT_EQ(messageOf(client->CriarClienteJSON(1, u"12.345.678/0001-99"_s, u"Outra"_s, {}, 0, {}, {}, {})),
              u"O cnpj_cpf informado já está cadastrado."_s);
    EXPECT_EQ(messageOf(client->CriarClienteJSON(1, {}, u"Outra"_s, {}, 0, {}, {}, {})),
              u"O campo cnpj_cpf é obrigatório."_s);
    EXPECT_EQ(messageOf(client->CriarClienteJSON(1, u"1"_s, {}, {}, 0, {}, {}, {})),
              u"O campo nome_empresa é obrigatório."_s);
    EXPECT_EQ(messageOf(client->CriarClienteJSON(1, u"1"_s, u"N"_s, {}, -1, {}, {}, {})),
              u"O campo limite_pos não pode ser negativo."_s);
    // Total 2, the demo client plus the one made above, shows none of the refused creates added a
    // client.
    EXPECT_EQ(client->ListarClientes()->Total, 2);
}

TEST_F(SandboxTest, TerminalCreateDetailListUpdateAndDeleteFillEveryField)
{
    const auto owner = makeClient(*client);
    // The clock is set one minute back so the later update, at offset 0, gets a different
    // UpdatedAt.
    clockOffsetSeconds = -60;
    const auto created = client->CriarPOS(owner->Chave, u"Caixa 1"_s);
    EXPECT_EQ(created->Status, 1);
    // The terminal is expected to take its Banco from the owner's SitefBanco, Banco X here.
    EXPECT_EQ(created->Banco, u"Banco X"_s);
    EXPECT_EQ(created->Chave.size(), 32);
    EXPECT_EQ(created->ClienteId, owner->Id);
    EXPECT_TRUE(kDateTime.match(created->CreatedAt).hasMatch());
    EXPECT_EQ(created->UpdatedAt, created->CreatedAt);
    EXPECT_EQ(created->DateAtivacao, created->CreatedAt);
    EXPECT_EQ(created->DeletedAt, QString());
    EXPECT_EQ(created->Id, 2) << "the demo terminal is 1";
    EXPECT_EQ(created->Nome, u"Caixa 1"_s);

    const auto detail = client->DetalharPOS(created->Id);
    EXPECT_EQ(detail->Chave, created->Chave);
    EXPECT_EQ(detail->Nome, u"Caixa 1"_s);

    const auto second = client->CriarPOS(owner->Chave, u"Caixa 2"_s);
    const auto list = client->ListarPOS(owner->Chave);
    EXPECT_EQ(list->Total, 2);
    ASSERT_EQ(list->Data().size(), 2u);
    EXPECT_EQ(list->Data()[0]->Id, created->Id);
    EXPECT_EQ(list->Data()[1]->Id, second->Id);
    // Listing is per client: the demo client still has only its own seeded terminal.
    EXPECT_EQ(client->ListarPOS(QString::fromUtf16(kDemoKey))->Total, 1);

    clockOffsetSeconds = 0;
    const auto updated = client->AtualizarPOS(created->Id, owner->Chave, u"Caixa Um"_s);
    EXPECT_EQ(updated->Id, created->Id);
    EXPECT_EQ(updated->Nome, u"Caixa Um"_s);
    EXPECT_EQ(updated->CreatedAt, created->CreatedAt);
    EXPECT_NE(updated->UpdatedAt, created->UpdatedAt);

    const auto deleted = client->ExcluirPOS(created->Id, owner->Chave);
    EXPECT_EQ(deleted->Message, u"POS excluído com sucesso."_s);
    // After deletion the typed detail gives Id 0, the list drops to one, and a second delete
    // reports not found.
    EXPECT_EQ(client->DetalharPOS(created->Id)->Id, 0);
    EXPECT_EQ(client->ListarPOS(owner->Chave)->Total, 1);
    EXPECT_EQ(client->ExcluirPOS(created->Id, owner->Chave)->Message, u"POS não encontrado."_s);
    // PaymentUniqueid 0 marks a refused payment; the owner's second terminal still takes one.
    EXPECT_EQ(client->CriarPagamento(owner->Chave, created->Id, u"1"_s, 1, 0, 10, {}, {})->PaymentUniqueid, 0)
        << "a deleted terminal takes no payment";
    EXPECT_GT(client->CriarPagamento(owner->Chave, second->Id, u"1"_s, 1, 0, 10, {}, {})->PaymentUniqueid, 0);
}

TEST_F(SandboxTest, TerminalErrorsAnswerWithAMessage)
{
    // A limit of 1 lets the first terminal in and refuses the second with the limit message.
    const auto owner = makeClient(*client, 1);
    const auto pos = client->CriarPOS(owner->Chave, u"Caixa 1"_s);
    const QString demo = QString::fromUtf16(kDemoKey);
    EXPECT_EQ(messageOf(client->CriarPOSJSON(owner->Chave, u"Caixa 2"_s)), u"O cliente atingiu o limite de POS."_s);
    EXPECT_EQ(messageOf(client->CriarPOSJSON(u"nobody"_s, u"Caixa"_s)), u"O cliente_chave informado é inválido."_s);
    EXPECT_EQ(messageOf(client->CriarPOSJSON(demo, {})), u"O campo nome é obrigatório."_s);
    EXPECT_EQ(messageOf(client->DetalharPOSJSON(77)), u"POS não encontrado."_s);
    EXPECT_EQ(messageOf(client->ListarPOSJSON(u"nobody"_s)), u"Cliente não encontrado."_s);
    EXPECT_EQ(messageOf(client->ListarPOSJSON({})), u"O campo cliente_chave é obrigatório."_s);
    // The terminal belongs to the new client, so naming the demo client in an update or delete is
    // refused.
    EXPECT_EQ(messageOf(client->AtualizarPOSJSON(pos->Id, demo, u"X"_s)),
              u"O POS não pertence ao cliente informado."_s);
    EXPECT_EQ(messageOf(client->ExcluirPOSJSON(pos->Id, demo)), u"O POS não pertence ao cliente informado."_s);
    EXPECT_EQ(client->DetalharPOS(pos->Id)->Nome, u"Caixa 1"_s) << "refused changes change nothing";
    EXPECT_EQ(messageOf(client->CriarPagamentoJSON(demo, pos->Id, u"1"_s, 1, 0, 10, {}, {})),
              u"O pos_id informado é inválido."_s)
        << "a terminal takes payments of its own client only";
}
