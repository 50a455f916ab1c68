// Any bytes as a few requests to a fresh sandbox platform, without the network: requests are
// separated by NUL, each is "<method letter><target>\n<body>". Every answer must be JSON (or a
// fault's own body); nothing may crash, hang or leak.
#include "sandbox/Platform.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kaorvalis::sandbox;

namespace {

constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
constexpr std::size_t kMaxRequests = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Platform::Settings settings;
    settings.token = QStringLiteral("t");
    settings.authorizeAfter = 1;
    Platform platform(settings);
    platform.stop(); // a delay fault ends at once

    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t n = 0; n < kMaxRequests && !input.empty(); ++n) {
        const std::size_t end = std::min(input.find('\0'), input.size());
        const std::string_view one = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        if (one.empty()) {
            continue;
        }
        const auto letter = static_cast<unsigned char>(one.front());
        const std::string_view rest = one.substr(1);
        const std::size_t newline = std::min(rest.find('\n'), rest.size());
        HttpRequest request;
        request.method = kMethods[(letter & 0x7F) % std::size(kMethods)];
        request.target = std::string(rest.substr(0, newline));
        request.body = std::string(rest.substr(std::min(newline + 1, rest.size())));
        if (letter & 0x80) {
            request.headers.emplace_back("Authorization", "Bearer t");
        }
        const HttpAnswer answer = platform.handle(request);
        if (!answer.drop && answer.contentType == "application/json" &&
            !kaorvalis::api::parseJson(QString::fromStdString(answer.body))) {
            std::abort();
        }
    }
    return 0;
}
