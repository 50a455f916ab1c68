#pragma once

#include "table/Layout.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace kaorvalis::table {

/// The type of an index key, as its expression yields it. It decides how the key is encoded and
/// which byte fills its compressed tail in a leaf page.
enum class KeyType { Character, Numeric, Date, DateTime, Logical };

/// A value while an expression is evaluated. Character values are bytes in the table's code page;
/// dates and date-times are Julian day numbers (with the time as a fraction), 0 when blank.
struct KeyValue
{
    KeyType type = KeyType::Character;
    QByteArray text;
    double number = 0;
    bool logical = false;
};

/// How UPPER() treats letters beyond a-z. Engines differ: run with a national code page they
/// upper-case every letter the page holds in both cases (ã -> Ã, ç -> Ç), otherwise a-z only.
enum class CaseMapping {
    AsciiLetters, ///< a-z only: accented letters stay as they are
    CodePage,     ///< every letter whose upper-case form the table's code page holds
};

struct ExpressionNode;

/// An index key or FOR expression in the dBase dialect the ERP's tables use: column names (with
/// or without an alias), string, number and logical literals, "+" and "-", STR, DTOS, UPPER, LEFT,
/// SUBSTR, ALLTRIM, TRIM, RTRIM, LTRIM, VAL, DELETED, comparisons and .AND., .OR., .NOT.
///
/// An expression that uses anything else still compiles, with a guessed type and
/// isEvaluable() false: its keys can be read but never computed, so its tag cannot be maintained.
class KeyExpression
{
public:
    KeyExpression(const QString& text, const Layout& layout);
    ~KeyExpression();
    KeyExpression(KeyExpression&&) noexcept;
    KeyExpression& operator=(KeyExpression&&) noexcept;

    const QString& text() const { return m_text; }
    KeyType type() const { return m_type; }
    bool isEvaluable() const { return m_evaluable; }
    /// Why the expression cannot be evaluated (empty when it can).
    const QString& problem() const { return m_problem; }

    /// True when the expression calls UPPER(), whose result may depend on the CaseMapping.
    bool usesUpper() const { return m_usesUpper; }

    /// The value for one record's bytes (deletion flag included). Only for evaluable expressions.
    KeyValue evaluate(const char* record, CaseMapping upper = CaseMapping::AsciiLetters) const;

    /// The stored key of a value: character keys padded with blanks (or cut) to keyLength, numbers,
    /// dates and date-times as 8-byte order-preserving doubles (4-byte keys as order-preserving
    /// 32-bit integers), logical keys as "T" or "F".
    static QByteArray encodeKey(const KeyValue& value, int keyLength);

private:
    QString m_text;
    const Layout* m_layout;
    std::unique_ptr<ExpressionNode> m_root;
    KeyType m_type = KeyType::Character;
    bool m_evaluable = false;
    bool m_usesUpper = false;
    QString m_problem;
};

/// The byte a leaf page leaves out at the end of keys of this type: blanks for character keys,
/// zero bytes for all others.
char keyFillByte(KeyType type);

} // namespace kaorvalis::table
