#pragma once

#include "api/Json.h"
#include "api/Records.h"

#include <memory>

namespace kaorvalis::api {

// Answer objects into new records owned by the caller. An absent object (the answer was not a
// JSON object) reads as an object without members: every field keeps its default and no error
// is raised. A nested member or list "data" present with the wrong kind, JSON null included,
// or a list element that is not an object raises JsonTypeError and the partly built record is
// discarded. The parsers never change the object they read.

std::unique_ptr<TCliente> ParseCliente(const JsonValue* object);
std::unique_ptr<TListaClientes> ParseListaClientes(const JsonValue* object);
std::unique_ptr<TPOS> ParsePOS(const JsonValue* object);
std::unique_ptr<TListaPOS> ParseListaPOS(const JsonValue* object);
std::unique_ptr<TExcluirPOSResponse> ParseExcluirPOSResponse(const JsonValue* object);
std::unique_ptr<TPaymentOrder> ParsePaymentOrder(const JsonValue* object);
std::unique_ptr<TPaymentData> ParsePaymentData(const JsonValue* object);
std::unique_ptr<TPagamento> ParsePagamento(const JsonValue* object);
std::unique_ptr<TListaPagamentos> ParseListaPagamentos(const JsonValue* object);
std::unique_ptr<TRejeitarPagamentoResponse> ParseRejeitarPagamentoResponse(const JsonValue* object);

} // namespace kaorvalis::api
