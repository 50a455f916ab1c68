// smoke [--native-ca] URL [CA-FILE]
// Shows a window and closes it, then GETs URL trusting CA-FILE (and, with --native-ca, the Windows
// certificate store). Exit 0 when both worked, 1 when the GET failed, 2 on bad arguments.
#include <QApplication>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <curl/curl.h>

#include <cstdio>
#include <string>

namespace {

// libcurl write callback. It appends each chunk to the std::string set as WRITEDATA and returns
// the full byte count, because returning fewer makes libcurl abort the transfer with a write
// error.
size_t collect(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// Returns 0 only when the transfer succeeds and the status is 200. Any other status still prints
// the body but returns 1.
int get(const char* url, const char* caFile, bool nativeCa)
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        std::puts("https: curl_easy_init failed");
        return 1;
    }
    std::string body;
    // Zeroed so that, when libcurl leaves no message, the refusal falls back to
    // curl_easy_strerror.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (caFile != nullptr)
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
    if (nativeCa)
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Read before cleanup, since the handle cannot be used afterwards.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        std::printf("https: refused (curl %d: %s)\n", static_cast<int>(code),
                    error[0] ? error : curl_easy_strerror(code));
        return 1;
    }
    std::printf("https: HTTP %ld, body \"%s\"\n", status, body.c_str());
    return status == 200 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    bool nativeCa = false;
    int first = 1;
    // The flag is recognised only as the first argument.
    if (argc > 1 && std::string(argv[1]) == "--native-ca") {
        nativeCa = true;
        ++first;
    }
    if (argc - first < 1 || argc - first > 2) {
        std::puts("usage: smoke [--native-ca] URL [CA-FILE]");
        return 2;
    }
    const char* url = argv[first];
    const char* caFile = argc - first == 2 ? argv[first + 1] : nullptr;

    // Qt sees only the program name, so the URL and CA file never reach Qt's argument parsing.
    // qtArgc must outlive app because QApplication keeps a reference to it.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("KaOrvalis smoke"));
    window.resize(320, 200);
    window.show();
    bool shown = false;
    // Runs once the event loop starts. Closing the only window then ends exec(), and shown records
    // whether the window was visible by that point.
    QTimer::singleShot(0, &window, [&] {
        shown = window.isVisible();
        window.close();
    });
    app.exec();
    std::printf("qt %s: platform %s, style %s, window %s\n", qVersion(), qPrintable(QApplication::platformName()),
                qPrintable(QApplication::style()->name()), shown ? "shown and closed" : "NOT shown");
    std::fflush(stdout);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    const int result = get(url, caFile, nativeCa);
    curl_global_cleanup();
    // A window that was never shown turns a successful GET into exit 1.
    return shown ? result : 1;
}
