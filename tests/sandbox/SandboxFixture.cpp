/*
 * Runs the sandbox server in-process for each test and points a fresh API client at it. SetUp and
 * restart build both from settings, filling in the token and a clock driven by clockOffsetSeconds.
 * raw sends a plain HTTP request to the server's port, control prefixes the path with /sandbox/,
 * and pay makes a demo payment through the client.
 */
#include "SandboxFixture.h"

#include <httplib.h>

namespace kaorvalis::sandbox::testing {

void SandboxTest::SetUp()
{
    restart(defaultSettings());
}

void SandboxTest::TearDown()
{
    client.reset();
    server.reset();
}

Server::Settings SandboxTest::defaultSettings(int authorizeAfter)
{
    Server::Settings settings;
    settings.platform.authorizeAfter = authorizeAfter;
    return settings;
}

void SandboxTest::restart(Server::Settings settings)
{
    client.reset();
    server.reset();
    if (settings.platform.token.isEmpty()) {
        settings.platform.token = QString::fromUtf16(kToken);
    }
    if (!settings.platform.clock) {
        // The clock reads the atomic offset on every call, so setting clockOffsetSeconds to 3600
        // makes later stamps an hour past kClockStart without a restart.
        settings.platform.clock = [this] { return kClockStart.addSecs(clockOffsetSeconds.load()); };
    }
    server = std::make_unique<Server>(std::move(settings));
    server->start();
    client = std::make_unique<api::TDTOrvalis>();
    client->setBaseURL(server->baseUrl());
    client->SetToken(QString::fromUtf16(kToken));
}

RawAnswer SandboxTest::raw(const std::string& method, const std::string& path, const std::string& body,
                           const std::optional<std::string>& authorization)
{
    httplib::Client http("127.0.0.1", server->port());
    httplib::Headers headers;
    if (authorization) {
        headers.emplace("Authorization", *authorization);
    }
    // Any method other than GET, DELETE or PUT is sent as POST with a JSON body.
    httplib::Result result = method == "GET"      ? http.Get(path.c_str(), headers)
                             : method == "DELETE" ? http.Delete(path.c_str(), headers, body, "application/json")
                             : method == "PUT"    ? http.Put(path.c_str(), headers, body, "application/json")
                                                  : http.Post(path.c_str(), headers, body, "application/json");
    RawAnswer answer;
    // When no answer comes back, status stays 0 and json stays empty.
    if (result) {
        answer.status = result->status;
        answer.body = result->body;
        answer.json = api::parseJson(QString::fromStdString(result->body));
    }
    return answer;
}

RawAnswer SandboxTest::control(const std::string& method, const std::string& path, const std::string& body)
{
    return raw(method, "/sandbox/" + path, body);
}

std::unique_ptr<api::TPagamento> SandboxTest::pay(long double amount, const QString& orderId)
{
    return client->CriarPagamento(QString::fromUtf16(kDemoKey), kDemoPos, QStringLiteral("1"), 1, 0, amount, orderId,
                                  QStringLiteral("Venda balcão"));
}

} // namespace kaorvalis::sandbox::testing
