#pragma once

#include "api/Json.h"
#include "sandbox/Platform.h"

#include <QString>
#include <QStringView>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kaorvalis::sandbox {

// What the platform's resources share: the answers' status codes, its date-time format and the
// shapes of a message and of a page.

inline constexpr int kOk = 200;
inline constexpr int kCreated = 201;
inline constexpr int kUnauthorized = 401;
inline constexpr int kNotFound = 404;
inline constexpr int kMethodNotAllowed = 405;
inline constexpr int kUnprocessable = 422;
inline constexpr int kInternalError = 500;
inline constexpr int kUnavailable = 503;

/// How the platform writes every time: local, "YYYY-MM-DD HH:MM:SS".
inline constexpr char16_t kDateTimeFormat[] = u"yyyy-MM-dd HH:mm:ss";

HttpAnswer json(int status, const api::JsonValue& value);
/// {"message": text}
HttpAnswer message(int status, const QString& text);
/// A page of items the way the platform's paginator answers it: pages of Platform::kPerPage;
/// "from" and "to" are null on a page without items.
api::JsonValue paged(const std::vector<api::JsonValue>& items, QStringView pageText);

/// A request's target taken apart: which area, the path segments below it (decoded), the
/// query's parameters (decoded) and the resource after "/api/" as sent, for fault matching.
struct Platform::Route
{
    QString area; // "api", "sandbox" or anything else
    std::vector<QString> segments;
    std::vector<std::pair<QString, QString>> query;
    QString resource;

    explicit Route(const std::string& target);
    QString param(QStringView name) const;
    /// The segments match the path; an empty part matches any segment.
    bool is(std::initializer_list<QStringView> path) const;
};

} // namespace kaorvalis::sandbox
