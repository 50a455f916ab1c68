#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace kaorvalis::api {

/// A JSON value as the platform's answers need it: object members keep their order and their
/// duplicates (a lookup takes the first), and a number keeps the literal text it was written
/// with, so 10.50 stays "10.50" and a literal beyond double range is not lost.
class JsonValue
{
public:
    enum class Kind { Object, Array, String, Number, True, False, Null };

    JsonValue() = default; // null

    static JsonValue object();
    static JsonValue array();
    static JsonValue string(QString text);
    /// A number from its literal, which must follow the JSON number grammar.
    static JsonValue number(QString literal);
    static JsonValue integer(std::int64_t value);
    /// Rounded to double and written with at most 15 significant digits; raises JsonWriteError
    /// for infinities and NaN, which JSON cannot carry.
    static JsonValue floating(long double value);
    static JsonValue boolean(bool value);
    static JsonValue null() { return {}; }

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isNull() const { return m_kind == Kind::Null; }

    /// A string's content, a number's literal, "true" or "false"; empty for the others.
    QString text() const;

    /// Members of an object or elements of an array.
    qsizetype size() const { return static_cast<qsizetype>(m_items.size()); }
    const JsonValue& at(qsizetype index) const { return m_items.at(static_cast<std::size_t>(index)); }
    /// The name of the object member at index.
    const QString& nameAt(qsizetype index) const { return m_names.at(static_cast<std::size_t>(index)); }

    /// The first member of that exact name, or nullptr (also when this is not an object).
    const JsonValue* member(QStringView name) const;

    /// Appends a member to an object (duplicates allowed) or an element to an array.
    JsonValue& add(QString name, JsonValue value);
    JsonValue& append(JsonValue value);

    /// The value at a path such as "data.payment_order.amount" or "data[0].id", read as text.
    /// Raises JsonPathError when nothing is there, JsonConversionError for an object or array.
    QString valueAt(const QString& path) const;

    /// Compact text, pure ASCII: every character outside printable ASCII is a \u escape.
    QString toJson() const;

    friend bool operator==(const JsonValue&, const JsonValue&) = default;

private:
    explicit JsonValue(Kind kind, QString text = {}) : m_kind(kind), m_text(std::move(text)) {}

    const JsonValue* find(const QString& path) const;

    Kind m_kind = Kind::Null;
    QString m_text;
    std::vector<QString> m_names;   // objects only, parallel to m_items
    std::vector<JsonValue> m_items; // member values or array elements
};

/// Deepest nesting of objects and arrays the parser accepts; the platform's answers use three.
constexpr int kJsonMaxDepth = 256;

/// Exactly one JSON value with optional white space around it. Empty text, invalid JSON,
/// trailing text or nesting deeper than kJsonMaxDepth give nothing, never an error.
std::optional<JsonValue> parseJson(QStringView text);

} // namespace kaorvalis::api
