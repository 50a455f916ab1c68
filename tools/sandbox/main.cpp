// orvalis-sandbox: the payment platform on 127.0.0.1 for demos, manual tests and the launches'
// end-to-end tests. See tools/sandbox/README.md.

#include "api/TDTOrvalis.h"
#include "sandbox/Options.h"
#include "sandbox/SandboxError.h"
#include "sandbox/Server.h"

#include <QSaveFile>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

using namespace kaorvalis;
using namespace kaorvalis::sandbox;

namespace {

void printLine(std::FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

void writeUrlFile(const QString& path, const QString& url)
{
    // Whoever waits for the file reads a whole line or nothing.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write((url + u'\n').toUtf8()) < 0 || !file.commit()) {
        throw SandboxError(QStringLiteral("Cannot write the URL file %1: %2").arg(path, file.errorString()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    Options options;
    try {
        options = parseOptions(arguments, api::TDTOrvalis::builtInToken());
    } catch (const SandboxError& e) {
        printLine(stderr, QStringLiteral("orvalis-sandbox: %1 (see --help)").arg(e.message()));
        return 2;
    }
    if (options.help) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server, so every thread the
    // server starts inherits the blocked mask and the process ends through run() returning.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        Server::Settings settings;
        settings.platform.token = options.token;
        settings.platform.authorizeAfter = options.authorizeAfter;
        settings.platform.authorizeSeconds = options.authorizeSeconds;
        settings.platform.stateFile = options.stateFile;
        if (!options.quiet) {
            settings.platform.trace = [](const QString& line) { printLine(stderr, line); };
        }
        settings.port = options.port;
        settings.certFile = options.certFile;
        settings.keyFile = options.keyFile;
        Server server(std::move(settings));

        const QString url = server.baseUrl();
        if (!options.urlFile.isEmpty()) {
            writeUrlFile(options.urlFile, url);
        }
        printLine(stdout, url);

        std::thread stopper([&server, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.stop();
        });
        server.run();
        // The server may also end on its own; either way the stopper is done with it before
        // it is destroyed.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    } catch (const kaorvalis::Error& e) {
        printLine(stderr, QStringLiteral("orvalis-sandbox: %1").arg(e.message()));
        return 1;
    }
    return 0;
}
