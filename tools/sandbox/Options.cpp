/*
 * Turns the program's arguments into an Options value and supplies the usage text. parseOptions
 * walks the list once. It takes the two flags on their own and pairs every other argument with the
 * next one as its value. Numbers are checked through nonNegative, and a certificate given without
 * its key, or the reverse, is rejected. Each problem becomes a SandboxError carrying the text to
 * show. helpText describes the same options and the defaults that Options declares.
 */
#include "sandbox/Options.h"

#include "sandbox/SandboxError.h"
#include "sandbox/Validation.h"

namespace kaorvalis::sandbox {

namespace {

// Highest TCP port number; 0 is allowed and means any free port.
constexpr int kMaxPort = 65535;

// Accepts only what parseDecimal reads as a number from 0 to max; e.g. "--port 70000" fails with
// "--port needs a whole number from 0 to 65535, not "70000"".
int nonNegative(const QString& option, const QString& value, int max)
{
    const std::optional<std::int32_t> number = parseDecimal(value);
    if (!number || *number < 0 || *number > max) {
        throw SandboxError(
            QStringLiteral("%1 needs a whole number from 0 to %2, not \"%3\"").arg(option).arg(max).arg(value));
    }
    return *number;
}

} // namespace

Options parseOptions(const QStringList& arguments, const QString& defaultToken)
{
    Options options;
    // Set first so that a --token argument, when given, overrides it.
    options.token = defaultToken;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (option == u"--help" || option == u"-h") {
            options.help = true;
            continue;
        }
        if (option == u"--quiet") {
            options.quiet = true;
            continue;
        }
        // A last argument that is not a flag has no value: "--port" alone reports a missing value,
        // while a bare word reports an unknown argument.
        if (i + 1 >= arguments.size()) {
            throw SandboxError(option.startsWith(u"--") ? QStringLiteral("%1 needs a value").arg(option)
                                                        : QStringLiteral("unknown argument \"%1\"").arg(option));
        }
        // The value is consumed here, so a stray word in the middle, as in "x --quiet", takes
        // "--quiet" as its value and is then rejected as an unknown option.
        const QString& value = arguments[++i];
        // Options may repeat; the last value given wins.
        if (option == u"--port") {
            options.port = nonNegative(option, value, kMaxPort);
        } else if (option == u"--token") {
            if (value.isEmpty()) {
                throw SandboxError(QStringLiteral("--token needs a token that is not empty"));
            }
            options.token = value;
        } else if (option == u"--cert") {
            options.certFile = value;
        } else if (option == u"--key") {
            options.keyFile = value;
        } else if (option == u"--authorize-after") {
            // authorizeAfter is capped at 1000000 consults and authorizeSeconds at one day (86400
            // seconds).
            options.authorizeAfter = nonNegative(option, value, 1000000);
        } else if (option == u"--authorize-seconds") {
            options.authorizeSeconds = nonNegative(option, value, 86400);
        } else if (option == u"--state") {
            options.stateFile = value;
        } else if (option == u"--url-file") {
            options.urlFile = value;
        } else {
            throw SandboxError(QStringLiteral("unknown option \"%1\"").arg(option));
        }
    }
    // Checked after the loop so the two may come in either order; both empty means no HTTPS.
    if (options.certFile.isEmpty() != options.keyFile.isEmpty()) {
        throw SandboxError(QStringLiteral("--cert and --key go together"));
    }
    return options;
}

// The text is returned exactly as written; the defaults it states match the initialisers in
// Options (port 0, three consults, zero seconds).
QString helpText()
{
    return QStringLiteral(R"(orvalis-sandbox: a local stand-in for the Orvalis payment platform.

Usage: orvalis-sandbox [options]

Serves the platform's API under /api on 127.0.0.1. The first line written to standard output
is the base URL, for example http://127.0.0.1:40123/api/ . Every /api request needs the header
"Authorization: Bearer <token>"; anything else answers 401.

Options:
  --port N               port to listen on; 0 (the default) takes any free port
  --token T              the bearer token to accept (default: the program's built-in token)
  --cert FILE --key FILE serve HTTPS with this PEM certificate and key
  --authorize-after N    consults of a pending payment that still answer pending; the next one
                         answers authorised (default 3; 0 authorises at the first consult)
  --authorize-seconds S  also authorise a pending payment S seconds after its creation
                         (default 0: consults only)
  --state FILE           keep clients, terminals and payments in this JSON file across restarts
  --url-file FILE        also write the base URL into this file
  --quiet                do not print one line per request on standard error
  --help                 this text

A fresh platform holds the demo client "sandbox-demo" and its POS terminal 1.

Scripted outcomes, by the cents of the payment's amount:
  .51  declined after authorisation: pending, then status 5 with complete payment data (an NSU)
  .52  stays pending (status 1) until it is cancelled or forced
  .53  its detail (pagamentos/by-uniqueid/ID) answers 503 Service Unavailable
  .54  cancelled at the terminal: pending, then status 5 without an NSU
  .55  authorised with authorization_date_time in ISO 8601 UTC (2025-08-05T14:30:00.000000Z)
  .56  created, but the creation answers 500 Internal Server Error
  .57  refused at creation: 422 with a "message", no payment is made
  any other amount: pending (status 1), then authorised (status 4)

Control resources (no token needed):
  GET    /sandbox/log                       the request log (the token's value never appears)
  DELETE /sandbox/log                       empty it
  POST   /sandbox/faults                    {"kind":"status|delay|not_json|array|drop", "count":1,
                                             "status":503, "delay_ms":2000, "match":"pagamentos",
                                             "process":false} for the next matching /api requests
  GET    /sandbox/faults, DELETE /sandbox/faults
  PUT    /sandbox/pagamentos/ID/status      {"payment_status":4} forces a payment's status
  GET    /sandbox/state                     everything the platform holds
  POST   /sandbox/reset                     back to a fresh platform; log and faults emptied
)");
}

} // namespace kaorvalis::sandbox
