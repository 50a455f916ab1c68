// Creating a movement's payment and deciding whether the platform confirmed it.
#include "TefTestSupport.h"
#include "TestServer.h"

#include "api/TDTOrvalis.h"
#include "tef/Send.h"

#include <gtest/gtest.h>

using namespace kaorvalis;
using namespace kaorvalis::tef;
using namespace kaorvalis::tef::testing;

namespace {

// Checks sendPayment against a loopback TestServer: it creates a payment, then asks for its detail
// by the id the creation returned. Each SendCase scripts the HTTP status and payment status of
// those two answers, then states whether the attempt counts as confirmed and which payment id it
// reports. When the detail answered, its status decides; when the detail failed, the creation's
// status decides. When the creation failed, nothing is confirmed and no detail is asked for. In
// these cases a status of 1 confirms and 0 does not.
struct SendCase
{
    const char* name;
    int creationHttp; // 500: the call fails
    int createdId;
    int createdStatus;
    int detailHttp;
    int detailStatus;
    bool confirmed;
    const char* paymentId;
};

void PrintTo(const SendCase& c, std::ostream* os)
{
    *os << c.name;
}

class SendPayment : public ::testing::TestWithParam<SendCase>
{
protected:
    void answer(const std::string& path, int http, const PaymentAnswer& a)
    {
        const std::string body = paymentJson(a);
        server.route(path, [http, body](const httplib::Request&, httplib::Response& r) {
            r.status = http;
            // A 5xx answer carries an empty object instead of the payment, so a failed call gives
            // the client no payment data to fall back on.
            r.set_content(http >= 500 ? std::string("{}") : body, "application/json");
        });
    }

    api::testing::TestServer server;
};

} // namespace

TEST_P(SendPayment, ConfirmsByTheDetailOrByTheCreationWhenTheDetailFails)
{
    const SendCase& c = GetParam();
    PaymentAnswer created;
    created.id = c.createdId;
    created.status = c.createdStatus;
    answer("/api/pagamentos", c.creationHttp, created);
    PaymentAnswer detail = created;
    detail.status = c.detailStatus;
    // The detail route is keyed by the created id; with id 0, the path ends in "/0".
    answer("/api/pagamentos/by-uniqueid/" + std::to_string(c.createdId), c.detailHttp, detail);

    api::TDTOrvalis api;
    api.setBaseURL(server.baseUrl());
    PaymentRequest request;
    request.ClienteChave = QStringLiteral("a1b2c3d4e5f60");
    const SendAttempt sent = sendPayment(api, request);

    EXPECT_EQ(sent.confirmed(), c.confirmed);
    EXPECT_EQ(sent.paymentId(), QString::fromLatin1(c.paymentId));
    const bool creationFailed = c.creationHttp >= 500;
    EXPECT_EQ(sent.creationError.has_value(), creationFailed);
    EXPECT_EQ(sent.detailError.has_value(), !creationFailed && c.detailHttp >= 500);
    // One request when the creation failed, two otherwise. Even a creation without an id (0) is
    // still followed by a detail request.
    EXPECT_EQ(server.requests().size(), creationFailed ? 1u : 2u);
    if (creationFailed) {
        EXPECT_EQ(sent.lastReceived(), nullptr);
        EXPECT_EQ(*sent.creationError, QStringLiteral("HTTP/1.1 500 Internal Server Error"));
    } else {
        ASSERT_NE(sent.lastReceived(), nullptr);
        // lastReceived is the detail exactly when the detail call did not fail; it is non-null
        // whenever the creation answered.
        EXPECT_EQ(sent.lastReceived() == sent.detail.get(), c.detailHttp < 500);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SendPayment,
    ::testing::Values(SendCase{"detail_confirms", 200, 4711, 0, 200, 1, true, "4711"},
                      SendCase{"detail_status_zero", 200, 4711, 1, 200, 0, false, "4711"},
                      SendCase{"creation_fails", 500, 4711, 1, 200, 1, false, ""},
                      SendCase{"detail_fails_creation_confirms", 200, 4711, 1, 500, 0, true, "4711"},
                      SendCase{"detail_fails_creation_status_zero", 200, 4711, 0, 500, 0, false, "4711"},
                      SendCase{"detail_fails_creation_without_id", 200, 0, 1, 500, 0, false, ""}));
