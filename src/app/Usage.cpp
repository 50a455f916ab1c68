/*
 * Answers the two requests that need no window and checks the configuration before a window opens.
 * answerInformationRequest reacts only to a lone "--version" or "--help" and takes the version
 * from the executable's own version record. configurationIsUsable passes the built-in address and
 * token to loadApiSettings. It turns a ConfigurationError into a line on standard error and a
 * message box. main calls the first before the toolkit starts and the second once the application
 * object exists.
 */
#include "app/Usage.h"

#include "api/ApiConfiguration.h"
#include "api/TDTOrvalis.h"
#include "core/eFuncoes2019.h"
#include "ui/MessageBox.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace kaorvalis::app {

namespace {

// Printed unchanged by --help; being a raw literal, its quotes and line breaks stay as written.
constexpr char kHelp[] = R"(Usage:
  kaorvalis COMPANY-FOLDER OPTION COPY-ID OPERATOR LAUNCH-CODE ACCESS-LEVEL
  kaorvalis --version
  kaorvalis --help

Sends one card payment the ERP recorded (a row of TEFMOV) to the Orvalis payment
platform, consults it, and writes the outcome back into the row.

The ERP passes six parameters:
  COMPANY-FOLDER  the folder holding TEFMOV.DBF, PIXCONF.DBF and PIXPSP.dbf
  OPTION          5 send and confirm, 3 and 8 consult, 9 reject,
                  11 interactive window, 99 nothing
  COPY-ID         the ERP copy's identifier, shown in the status bar
  OPERATOR        written into the movement when it is sent
  LAUNCH-CODE     the movement's CODIGO_LAN
  ACCESS-LEVEL    kept
Empty arguments do not count: the ones after them move up. With fewer than six
the program shows "Não disponivel" and ends.

Options, each only as the single argument:
  --version  print the program's name and version
  --help     print this text

Exit code: always 0 for a launch; the outcome is in the movement's row.

Configuration: /etc/kaorvalis/kaorvalis.conf, "key = value" lines, '#' comments:
  base_url            the platform's address (https://.../api)
  token               the platform's bearer token (the file must then not be
                      readable by every user)
  ca_file             a CA file trusted beside the system's store
  connect_timeout_ms  time to connect, 30000 by default
  read_timeout_ms     longest wait between bytes of an answer, 30000 by default
A file that cannot be used is shown in a box and nothing is sent.

Environment, over the file:
  KAORVALIS_CONFIG     another configuration file
  KAORVALIS_API_URL    the platform's address
  KAORVALIS_API_TOKEN  the platform's bearer token
  KAORVALIS_CA_FILE    a CA file trusted beside the system's store

Files written: the payment journal kaorvalis-journal.jsonl in the company
folder (kaorvalis-journal.1.jsonl once it is rotated), and the ERP's tables.
See kaorvalis(1).
)";

} // namespace

std::optional<int> answerInformationRequest(int argc, const char* const* argv)
{
    // Exactly one argument: alongside other parameters, even one spelled "--help" makes this a
    // launch, not a question.
    if (argc != 2) {
        return std::nullopt;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        const QString version = VersaoExe();
        // Empty when the executable carries no readable version record; exit code 1 then shows the
        // question went unanswered.
        if (version.isEmpty()) {
            std::fputs("kaorvalis: the version record of this executable cannot be read\n", stderr);
            return 1;
        }
        // The UTF-8 buffer is a temporary that lives until the end of this statement, so constData
        // stays valid through printf.
        std::printf("kaorvalis %s\n", version.toUtf8().constData());
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    return std::nullopt;
}

bool configurationIsUsable()
{
    try {
        api::ApiSettings builtIn;
        builtIn.baseUrl = api::TDTOrvalis::builtInBaseURL();
        builtIn.token = api::TDTOrvalis::builtInToken();
        // The settings it answers are not kept here; only whether it throws matters.
        api::loadApiSettings(std::move(builtIn));
        return true;
    } catch (const api::ConfigurationError& e) {
        std::fprintf(stderr, "kaorvalis: %s\n", e.what());
        ui::MessageBox::show(e.message(), ui::MessageBox::Kind::Error);
        return false;
    }
}

} // namespace kaorvalis::app
