#pragma once

#include "api/Json.h"
#include "api/TDTOrvalis.h"
#include "sandbox/Server.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kaorvalis::sandbox::testing {

inline constexpr char16_t kToken[] = u"sandbox-test-token-4f2a";
inline constexpr char16_t kDemoKey[] = u"sandbox-demo";
inline constexpr std::int32_t kDemoPos = 1;

/// A control or raw request's answer: status and the parsed JSON body (nothing when not JSON).
struct RawAnswer
{
    int status = 0;
    std::string body;
    std::optional<api::JsonValue> json;
};

/// The platform's clock in the in-process tests stands still here, plus `clockOffsetSeconds`.
inline const QDateTime kClockStart(QDate(2025, 8, 5), QTime(14, 30, 0));

/// An in-process sandbox on an ephemeral port with the program's API client pointed at it.
/// Its clock stands still unless a test moves it, so tests age payments without waiting and
/// a second boundary never decides a result.
class SandboxTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// Replaces the running sandbox with one made from these settings (token, clock and trace
    /// are filled in when empty).
    void restart(Server::Settings settings);
    Server::Settings defaultSettings(int authorizeAfter = 2);

    /// A request straight to the server, outside the program's client.
    RawAnswer raw(const std::string& method, const std::string& path, const std::string& body = {},
                  const std::optional<std::string>& authorization = std::nullopt);
    RawAnswer control(const std::string& method, const std::string& path, const std::string& body = {});

    /// A payment on the demo client and terminal with the given amount.
    std::unique_ptr<api::TPagamento> pay(long double amount, const QString& orderId = QStringLiteral("PED-1"));

    std::unique_ptr<Server> server;
    /// Made anew with each sandbox: its kept-alive connection would hold the old server's stop.
    std::unique_ptr<api::TDTOrvalis> client;
    std::atomic<int> clockOffsetSeconds{0};
};

} // namespace kaorvalis::sandbox::testing
