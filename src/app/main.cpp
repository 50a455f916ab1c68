// The entry the ERP starts: six parameters, one window, exit code 0 on every path.
#include "app/Usage.h"
#include "core/CommandLine.h"
#include "core/Seams.h"
#include "platform/File.h"
#include "ui/KeepAlive.h"
#include "ui/LaunchParameters.h"
#include "ui/TApplication.h"
#include "ui/TfrmOrvalis.h"

int main(int argc, char** argv)
{
    // Answered before any toolkit starts: a packager's or an installer's question opens no window.
    kaorvalis::platform::useParentConsole();
    if (const auto exitCode = kaorvalis::app::answerInformationRequest(argc, argv)) {
        return *exitCode;
    }
    // The parameters are taken before the toolkit sees them, and the toolkit is given none: a
    // company folder or an operator called "-style" or "-platform" is still a parameter.
    const QStringList arguments = kaorvalis::launchArgumentsFrom(argc, argv);
    kaorvalis::setLaunchArguments(arguments);
    static int toolkitArgc = 1;
    static char* toolkitArgv[] = {argv[0], nullptr};

    kaorvalis::ui::TApplication app(toolkitArgc, toolkitArgv);
    kaorvalis::ui::applyLunaStyle();
    // A configuration the program must not run with is said once, before the window: the
    // operator would otherwise meet it at every call the launch makes.
    if (!kaorvalis::app::configurationIsUsable()) {
        return 0;
    }
    // The operations' pauses keep the windows alive: a desktop that pings a window which does not
    // answer offers to kill it, in the middle of a payment.
    kaorvalis::seams::setSleepHandler(&kaorvalis::ui::keepAliveFor);
    kaorvalis::seams::setWaitingHandler(&kaorvalis::ui::keepAliveMoment);
    kaorvalis::ui::TfrmOrvalis frmOrvalis(kaorvalis::ui::readLaunchParameters(arguments));
    frmOrvalis.show();
    app.exec();
    return 0;
}
