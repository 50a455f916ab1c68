/*
 * Parses an xBase index key expression against a table Layout into a tree of typed nodes,
 * evaluates that tree on a raw record, and turns the result into fixed-length key bytes that sort
 * as the values do. The Parser is a recursive descent with one token of lookahead. A malformed
 * text throws ParseFailure, which the constructor catches. A well-formed expression that uses
 * something evaluation cannot do only records its first problem while parsing goes on, so its
 * result type is still known. evaluate refuses any tree with a recorded problem.
 */
#include "table/KeyExpression.h"

#include "table/ByteOrder.h"
#include "table/CodePage.h"
#include "table/TableError.h"

#include <QDate>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace kaorvalis::table {

namespace {

// Turns the milliseconds of a T column into the fraction of a day that is added to its day number.
constexpr double kMillisecondsPerDay = 86400000.0;
// The STR() width used when the call gives none, as in STR(x); kMaxStrWidth caps any width.
constexpr int kDefaultStrWidth = 10;
constexpr int kMaxStrWidth = 255;
// Limit on nesting. Each parseOr call, NOT, unary minus and function call counts one level, so
// deeply nested input fails with a syntax error instead of recursing further.
constexpr int kMaxDepth = 64;

// Node kinds. Function also marks a comparison with $, which is always reported as unsupported and
// so is never evaluated.
enum class Op {
    Field,
    Literal,
    Add,
    Subtract,
    Equal,
    ExactEqual,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    And,
    Or,
    Not,
    Negate,
    Function
};

enum class Fn { Str, Dtos, Upper, Left, Substr, AllTrim, RTrim, LTrim, Val, Deleted };

QByteArray trimRight(QByteArray s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1] == ' ') {
        --n;
    }
    s.truncate(n);
    return s;
}

QByteArray trimLeft(const QByteArray& s)
{
    qsizetype i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    return s.mid(i);
}

// xBase STR(): the number rounded to dec decimals, right-aligned in width; asterisks when it does
// not fit.
QByteArray strOf(double value, int width, int decimals)
{
    // Width is kept to 1..255, and decimals to at most width - 2, leaving room for a digit and the
    // point.
    width = std::clamp(width, 1, kMaxStrWidth);
    decimals = std::clamp(decimals, 0, std::max(0, width - 2));
    char buffer[400];
    // Rounds halves away from zero before printing: STR(2.5) gives nine blanks and "3", and
    // STR(3.14159, 8, 2) gives "    3.14".
    const double rounded = std::round(value * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, decimals);
    QByteArray text(buffer, result.ec == std::errc() ? static_cast<qsizetype>(result.ptr - buffer) : 0);
    // A number too wide for the field gives all asterisks: 123456 in width 5 gives "*****". A
    // failed conversion leaves empty text, which lands here too.
    if (text.isEmpty() || text.size() > width) {
        return QByteArray(width, '*');
    }
    return QByteArray(width - text.size(), ' ') + text;
}

// A date number (Julian day, with the time as fraction) as YYYYMMDD, blanks when empty.
QByteArray dtosOf(double julian)
{
    // The fraction (the time of day) is dropped before the date is formed, so any time prints the
    // same YYYYMMDD.
    const auto day = static_cast<qint64>(std::floor(julian));
    const QDate date = QDate::fromJulianDay(day);
    // Zero and negative numbers print as eight blanks; 0 is what columnValue gives for an empty
    // date.
    if (day <= 0 || !date.isValid()) {
        return QByteArray(8, ' ');
    }
    char text[16];
    const int y = date.year();
    if (y < 0 || y > 9999) {
        return QByteArray(8, ' ');
    }
    text[0] = static_cast<char>('0' + y / 1000);
    text[1] = static_cast<char>('0' + y / 100 % 10);
    text[2] = static_cast<char>('0' + y / 10 % 10);
    text[3] = static_cast<char>('0' + y % 10);
    text[4] = static_cast<char>('0' + date.month() / 10);
    text[5] = static_cast<char>('0' + date.month() % 10);
    text[6] = static_cast<char>('0' + date.day() / 10);
    text[7] = static_cast<char>('0' + date.day() % 10);
    return QByteArray(text, 8);
}

// Skips leading blanks and NULs and one plus sign, which std::from_chars rejects, then reads as
// much of a number as it can. " +12.50 " gives 12.5, and text with no number gives 0.
double numberOfText(QByteArrayView s)
{
    qsizetype i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\0')) {
        ++i;
    }
    if (i < s.size() && s[i] == '+') {
        ++i;
    }
    double v = 0;
    const char* begin = s.data() + i;
    const auto result = std::from_chars(begin, s.data() + s.size(), v);
    return result.ec == std::errc() ? v : 0.0;
}

// Types not listed here, C among them, are read as text.
KeyType typeOfColumn(const Column& c)
{
    switch (c.type) {
    case 'N':
    case 'F':
    case 'I':
    case 'Y':
    case 'B':
        return KeyType::Numeric;
    case 'D':
        return KeyType::Date;
    case 'T':
        return KeyType::DateTime;
    case 'L':
        return KeyType::Logical;
    default:
        return KeyType::Character;
    }
}

} // namespace

// One node of the parsed tree. fn matters only for Function, literal only for Literal, and column
// only for Field. column points into the Layout's columns, so the Layout must outlive the tree. It
// stays null for an unknown name, which also marks the expression as not evaluable. Binary
// operators hold two args; NOT and unary minus hold one.
struct ExpressionNode
{
    Op op = Op::Literal;
    Fn fn = Fn::Str;
    KeyType type = KeyType::Character;
    KeyValue literal;
    const Column* column = nullptr;
    std::vector<std::unique_ptr<ExpressionNode>> args;
};

namespace {

// --- tokens and parser --------------------------------------------------------------------------

// A text that is not an expression at all; nothing after the failing token is read.
struct ParseFailure
{
    QString why;
};

struct Token
{
    // Name texts are upper-cased, Logical texts are "T" or "F", and String texts hold the
    // characters between the quotes.
    enum Kind { End, Name, Number, String, Symbol, Logical } kind = End;
    QString text;
};

// Precedence from loosest to tightest: OR, AND, NOT, a single comparison, + and -, then unary
// minus with * and /, then a primary. m_text is held by reference and must outlive the parser. The
// constructor already reads the first token.
class Parser
{
public:
    Parser(const QString& text, const Layout& layout) : m_text(text), m_layout(layout) { advance(); }

    std::unique_ptr<ExpressionNode> parseAll()
    {
        auto node = parseOr();
        // Leftover tokens are reported as a problem rather than thrown, so the tree built so far
        // is kept and still gives the type.
        if (m_token.kind != Token::End) {
            unsupported(QStringLiteral("unexpected \"%1\"").arg(m_token.text));
        }
        return node;
    }

    bool evaluable() const { return m_problem.isEmpty(); }
    const QString& problem() const { return m_problem; }
    bool usesUpper() const { return m_usesUpper; }

private:
    // Keeps only the first problem, which is the one evaluate's error message shows.
    void unsupported(const QString& why)
    {
        if (m_problem.isEmpty()) {
            m_problem = why;
        }
    }

    [[noreturn]] void syntax(const QString& why)
    {
        unsupported(why);
        throw ParseFailure{why};
    }

    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace()) {
            ++m_pos;
        }
    }

    bool dotWord(const QString& word)
    {
        const QString w = QLatin1Char('.') + word + QLatin1Char('.');
        if (m_text.mid(m_pos, w.size()).compare(w, Qt::CaseInsensitive) == 0) {
            m_pos += w.size();
            return true;
        }
        return false;
    }

    void advance()
    {
        skipBlanks();
        m_token = Token{};
        if (m_pos >= m_text.size()) {
            return;
        }
        const QChar c = m_text[m_pos];
        for (const char* word : {"AND", "OR", "NOT"}) {
            if (dotWord(QLatin1String(word))) {
                m_token = {Token::Symbol, QLatin1String(word)};
                return;
            }
        }
        // .T. and .Y. are both true, and .F. and .N. are both false; the token text is normalised
        // to T or F.
        for (const char* word : {"T", "Y"}) {
            if (dotWord(QLatin1String(word))) {
                m_token = {Token::Logical, QStringLiteral("T")};
                return;
            }
        }
        for (const char* word : {"F", "N"}) {
            if (dotWord(QLatin1String(word))) {
                m_token = {Token::Logical, QStringLiteral("F")};
                return;
            }
        }
        if (c.isLetter() || c == u'_') {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size() && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == u'_')) {
                ++m_pos;
            }
            // Upper-cased so that function names match the table in functionNode exactly.
            m_token = {Token::Name, m_text.mid(start, m_pos - start).toUpper()};
            return;
        }
        if (c.isDigit() || (c == u'.' && m_pos + 1 < m_text.size() && m_text[m_pos + 1].isDigit())) {
            const qsizetype start = m_pos;
            // Digits and dots are taken without checking: "1.2.3" is one token, which numberOfText
            // reads as 1.2.
            while (m_pos < m_text.size() && (m_text[m_pos].isDigit() || m_text[m_pos] == u'.')) {
                ++m_pos;
            }
            m_token = {Token::Number, m_text.mid(start, m_pos - start)};
            return;
        }
        // A text runs to the next closing mark, with no escapes; [ ] brackets work as quotes.
        if (c == u'"' || c == u'\'' || c == u'[') {
            const QChar close = c == u'[' ? QChar(u']') : c;
            const qsizetype end = m_text.indexOf(close, m_pos + 1);
            if (end < 0) {
                syntax(QStringLiteral("a text without its closing quote"));
            }
            m_token = {Token::String, m_text.mid(m_pos + 1, end - m_pos - 1)};
            m_pos = end + 1;
            return;
        }
        // Two-character symbols are tried before single ones, so "<=" is not read as "<" followed
        // by "=".
        for (const char* symbol : {"==", "<>", "!=", "<=", ">=", "->"}) {
            if (m_text.mid(m_pos, 2) == QLatin1String(symbol)) {
                m_pos += 2;
                m_token = {Token::Symbol, QLatin1String(symbol)};
                return;
            }
        }
        if (QStringLiteral("+-*/=<>#!(),$").contains(c)) {
            ++m_pos;
            m_token = {Token::Symbol, QString(c)};
            return;
        }
        syntax(QStringLiteral("unexpected \"%1\"").arg(c));
    }

    bool accept(const char* symbol)
    {
        if (m_token.kind == Token::Symbol && m_token.text == QLatin1String(symbol)) {
            advance();
            return true;
        }
        return false;
    }

    void expect(const char* symbol)
    {
        if (!accept(symbol)) {
            syntax(QStringLiteral("\"%1\" expected").arg(QLatin1String(symbol)));
        }
    }

    static std::unique_ptr<ExpressionNode> binary(Op op, KeyType type, std::unique_ptr<ExpressionNode> l,
                                                  std::unique_ptr<ExpressionNode> r)
    {
        auto n = std::make_unique<ExpressionNode>();
        n->op = op;
        n->type = type;
        n->args.push_back(std::move(l));
        n->args.push_back(std::move(r));
        return n;
    }

    // Callers undo the level with --m_depth on a normal return; after a throw the parser is
    // abandoned.
    void enter()
    {
        if (++m_depth > kMaxDepth) {
            syntax(QStringLiteral("nested too deeply"));
        }
    }

    std::unique_ptr<ExpressionNode> parseOr()
    {
        enter();
        auto left = parseAnd();
        while (accept("OR")) {
            left = binary(Op::Or, KeyType::Logical, std::move(left), parseAnd());
        }
        --m_depth;
        return left;
    }

    std::unique_ptr<ExpressionNode> parseAnd()
    {
        auto left = parseNot();
        while (accept("AND")) {
            left = binary(Op::And, KeyType::Logical, std::move(left), parseNot());
        }
        return left;
    }

    std::unique_ptr<ExpressionNode> parseNot()
    {
        // NOT and ! both negate. The operand is parsed by parseNot again, so NOT NOT x nests.
        if (accept("NOT") || accept("!")) {
            enter();
            auto n = std::make_unique<ExpressionNode>();
            n->op = Op::Not;
            n->type = KeyType::Logical;
            n->args.push_back(parseNot());
            --m_depth;
            return n;
        }
        return parseComparison();
    }

    std::unique_ptr<ExpressionNode> parseComparison()
    {
        auto left = parseAdditive();
        // Comparisons do not chain: in a = b = c the second = is left over, and parseAll reports
        // it.
        static const std::pair<const char*, Op> ops[] = {
            {"==", Op::ExactEqual}, {"=", Op::Equal},      {"<>", Op::NotEqual},     {"!=", Op::NotEqual},
            {"#", Op::NotEqual},    {"<=", Op::LessEqual}, {">=", Op::GreaterEqual}, {"<", Op::Less},
            {">", Op::Greater},     {"$", Op::Function}};
        for (const auto& [symbol, op] : ops) {
            if (accept(symbol)) {
                auto right = parseAdditive();
                // $ still builds a node so parsing can go on, but the expression is marked not
                // evaluable.
                if (op == Op::Function) {
                    unsupported(QStringLiteral("the operator $"));
                } else if (left->type != right->type) {
                    unsupported(QStringLiteral("a comparison of different types"));
                }
                // The node is Logical even when the operand types differ; the mismatch only blocks
                // evaluation.
                return binary(op, KeyType::Logical, std::move(left), std::move(right));
            }
        }
        return left;
    }

    std::unique_ptr<ExpressionNode> parseAdditive()
    {
        auto left = parseUnary();
        while (true) {
            const bool plus = accept("+");
            if (!plus && !accept("-")) {
                return left;
            }
            auto right = parseUnary();
            // Text + text and number ± number keep the left type, and a date ± number stays a
            // date, so D + 1 is a Date. Text - text is reported as a problem.
            KeyType type = left->type;
            if (left->type == KeyType::Character && right->type == KeyType::Character) {
                if (!plus) {
                    unsupported(QStringLiteral("text subtraction"));
                }
            } else if (left->type == KeyType::Numeric && right->type == KeyType::Numeric) {
            } else if ((left->type == KeyType::Date || left->type == KeyType::DateTime) &&
                       right->type == KeyType::Numeric) {
            } else {
                unsupported(QStringLiteral("\"%1\" between different types").arg(plus ? u'+' : u'-'));
                // After a mismatch the node is Character when either side is text, so DTOS(D) + 1
                // still types as text.
                type = left->type == KeyType::Character || right->type == KeyType::Character ? KeyType::Character
                                                                                             : left->type;
            }
            left = binary(plus ? Op::Add : Op::Subtract, type, std::move(left), std::move(right));
        }
    }

    std::unique_ptr<ExpressionNode> parseUnary()
    {
        if (accept("-")) {
            enter();
            auto n = std::make_unique<ExpressionNode>();
            n->op = Op::Negate;
            n->type = KeyType::Numeric;
            n->args.push_back(parseUnary());
            if (n->args[0]->type != KeyType::Numeric) {
                unsupported(QStringLiteral("a minus sign before a value that is not a number"));
            }
            --m_depth;
            return n;
        }
        auto n = parsePrimary();
        // * and / are consumed together with their right operand, which is discarded, and the
        // result is typed as a number. This lets parsing reach the end.
        if (m_token.kind == Token::Symbol && (m_token.text == u"*" || m_token.text == u"/")) {
            unsupported(QStringLiteral("multiplication and division"));
            advance();
            parseUnary();
            n->type = KeyType::Numeric;
        }
        return n;
    }

    std::unique_ptr<ExpressionNode> literal(KeyValue value)
    {
        auto n = std::make_unique<ExpressionNode>();
        n->op = Op::Literal;
        n->type = value.type;
        n->literal = std::move(value);
        advance();
        return n;
    }

    std::unique_ptr<ExpressionNode> parsePrimary()
    {
        const Token t = m_token;
        switch (t.kind) {
        case Token::Number: {
            KeyValue v;
            v.type = KeyType::Numeric;
            const QByteArray digits = t.text.toLatin1();
            v.number = numberOfText(digits);
            return literal(std::move(v));
        }
        case Token::String: {
            KeyValue v;
            v.type = KeyType::Character;
            const QByteArray bytes =
                m_layout.codePage != nullptr ? m_layout.codePage->encode(t.text) : t.text.toLatin1();
            v.text = bytes;
            return literal(std::move(v));
        }
        case Token::Logical: {
            KeyValue v;
            v.type = KeyType::Logical;
            v.logical = t.text == u"T";
            return literal(std::move(v));
        }
        case Token::Symbol:
            // Among symbols only an opening parenthesis starts a primary. Any other symbol is a
            // syntax error, and syntax never returns.
            if (accept("(")) {
                enter();
                auto inner = parseOr();
                expect(")");
                --m_depth;
                return inner;
            }
            syntax(QStringLiteral("unexpected \"%1\"").arg(t.text));
        case Token::Name:
            advance();
            // In alias->column the alias is skipped, and the column is looked up in this layout.
            if (accept("->")) {
                if (m_token.kind != Token::Name) {
                    syntax(QStringLiteral("a column name expected after \"->\""));
                }
                const QString name = m_token.text;
                advance();
                return columnNode(name);
            }
            // A name followed by ( is a function call; any other name is a column.
            if (accept("(")) {
                return functionNode(t.text);
            }
            return columnNode(t.text);
        case Token::End:
            break;
        }
        syntax(QStringLiteral("the expression ends too early"));
    }

    std::unique_ptr<ExpressionNode> columnNode(const QString& name)
    {
        auto n = std::make_unique<ExpressionNode>();
        n->op = Op::Field;
        for (const Column& c : m_layout.columns) {
            // System columns are never matched, and the first name that is equal ignoring case
            // wins.
            if (!c.isSystem() && c.name.compare(name, Qt::CaseInsensitive) == 0) {
                n->column = &c;
                n->type = typeOfColumn(c);
                // An opaque column type still gives the node a type, but the expression cannot be
                // evaluated.
                if (c.isOpaque()) {
                    unsupported(QStringLiteral("column %1 of type %2").arg(c.name, QChar::fromLatin1(c.type)));
                }
                return n;
            }
        }
        // An unknown name leaves column null and the type Character. The recorded problem keeps
        // evaluate from dereferencing the null column.
        unsupported(QStringLiteral("no column %1").arg(name));
        return n;
    }

    std::unique_ptr<ExpressionNode> functionNode(const QString& name)
    {
        enter();
        auto n = std::make_unique<ExpressionNode>();
        n->op = Op::Function;
        if (!(m_token.kind == Token::Symbol && m_token.text == u")")) {
            // Arguments are parsed before the name is checked, so an unknown function is still
            // read up to its closing parenthesis.
            do {
                n->args.push_back(parseOr());
            } while (accept(","));
        }
        expect(")");
        --m_depth;
        struct Known
        {
            const char* name;
            Fn fn;
            KeyType type;
            std::size_t minArgs, maxArgs;
            KeyType first;
        };
        // Each row gives the result type, the range of argument counts and the type of the first
        // argument; every later argument must be a number.
        static const Known known[] = {
            {"STR", Fn::Str, KeyType::Character, 1, 3, KeyType::Numeric},
            {"DTOS", Fn::Dtos, KeyType::Character, 1, 1, KeyType::Date},
            {"UPPER", Fn::Upper, KeyType::Character, 1, 1, KeyType::Character},
            {"LEFT", Fn::Left, KeyType::Character, 2, 2, KeyType::Character},
            {"SUBSTR", Fn::Substr, KeyType::Character, 2, 3, KeyType::Character},
            {"ALLTRIM", Fn::AllTrim, KeyType::Character, 1, 1, KeyType::Character},
            {"TRIM", Fn::RTrim, KeyType::Character, 1, 1, KeyType::Character},
            {"RTRIM", Fn::RTrim, KeyType::Character, 1, 1, KeyType::Character},
            {"LTRIM", Fn::LTrim, KeyType::Character, 1, 1, KeyType::Character},
            {"VAL", Fn::Val, KeyType::Numeric, 1, 1, KeyType::Character},
            {"DELETED", Fn::Deleted, KeyType::Logical, 0, 0, KeyType::Logical},
        };
        for (const Known& k : known) {
            if (name == QLatin1String(k.name)) {
                n->fn = k.fn;
                m_usesUpper = m_usesUpper || k.fn == Fn::Upper;
                n->type = k.type;
                if (n->args.size() < k.minArgs || n->args.size() > k.maxArgs) {
                    unsupported(QStringLiteral("%1() with %2 arguments").arg(name).arg(n->args.size()));
                    return n;
                }
                for (std::size_t i = 0; i < n->args.size(); ++i) {
                    const KeyType want = i == 0 ? k.first : KeyType::Numeric;
                    const KeyType got = n->args[i]->type;
                    // DTOS accepts a DateTime as well as a Date.
                    const bool dateOk = want == KeyType::Date && got == KeyType::DateTime;
                    if (got != want && !dateOk) {
                        unsupported(QStringLiteral("%1() with an argument of another type").arg(name));
                    }
                }
                return n;
            }
        }
        // Most functions the dialect knows beyond these yield text (TRANSFORM, DTOC, PADL, ...):
        // enough to read such a tag's keys, never to compute them.
        unsupported(QStringLiteral("the function %1()").arg(name));
        n->type = KeyType::Character;
        return n;
    }

    const QString& m_text;
    const Layout& m_layout;
    qsizetype m_pos = 0;
    Token m_token;
    QString m_problem;
    int m_depth = 0;
    bool m_usesUpper = false;
};

// --- evaluation ---------------------------------------------------------------------------------

KeyValue columnValue(const Column& c, const char* record, const Layout& layout)
{
    // Decodes the column at its offset in the raw record according to its type. A null column
    // gives 0 or false, while text columns are copied whatever the null flag says.
    KeyValue v;
    v.type = typeOfColumn(c);
    const char* p = record + c.offset;
    bool isNull = false;
    if (c.isNullable() && layout.nullFlagsColumn >= 0) {
        const Column& flags = layout.columns[static_cast<std::size_t>(layout.nullFlagsColumn)];
        // The null flag is bit nullBit of the null-flags column's bytes, low bit first: nullBit 10
        // is bit 2 of its second byte.
        isNull = (static_cast<unsigned char>(record[flags.offset + c.nullBit / 8]) >> (c.nullBit % 8)) & 1;
    }
    switch (c.type) {
    case 'N':
    case 'F':
        v.number = isNull ? 0 : numberOfText(QByteArrayView(p, c.length));
        break;
    case 'I':
        v.number = isNull ? 0 : static_cast<std::int32_t>(le32(p));
        break;
    case 'Y':
        // Currency is a little-endian 64-bit integer with four implied decimals, so 123400 reads
        // as 12.34.
        v.number = isNull ? 0 : static_cast<double>(static_cast<std::int64_t>(le64(p))) / 10000.0;
        break;
    case 'B':
        v.number = isNull ? 0 : std::bit_cast<double>(le64(p));
        break;
    case 'D': {
        int y = 0, m = 0, d = 0;
        bool digits = !isNull;
        // A date is eight ASCII digits, YYYYMMDD. Blanks or any non-digit leave the number 0, and
        // so does an impossible date such as month 13.
        for (int i = 0; i < 8 && digits; ++i) {
            digits = p[i] >= '0' && p[i] <= '9';
        }
        if (digits) {
            const auto num = [p](int from, int count) {
                int x = 0;
                for (int i = from; i < from + count; ++i) {
                    x = x * 10 + (p[i] - '0');
                }
                return x;
            };
            y = num(0, 4);
            m = num(4, 2);
            d = num(6, 2);
            const QDate date(y, m, d);
            // The value is the Julian day number, the same count that QDate uses.
            v.number = date.isValid() ? static_cast<double>(date.toJulianDay()) : 0;
        }
        break;
    }
    case 'T': {
        const auto day = static_cast<std::int32_t>(le32(p));
        const auto ms = static_cast<std::int32_t>(le32(p + 4));
        // A T column holds two little-endian 32-bit numbers, a day and milliseconds. Day 2451545
        // with 43200000 ms gives 2451545.5, and a day of 0 or less counts as empty.
        v.number = isNull || day <= 0 ? 0 : day + ms / kMillisecondsPerDay;
        break;
    }
    case 'L':
        v.logical = !isNull && (p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
        break;
    default:
        v.text = QByteArray(p, c.length);
        break;
    }
    return v;
}

// The type of a alone chooses how to compare. The parser flags mismatched types, so both sides
// agree whenever evaluation runs.
int compareValues(const KeyValue& a, const KeyValue& b, bool exact)
{
    if (a.type == KeyType::Character) {
        QByteArray left = a.text;
        QByteArray right = b.text;
        if (!exact) {
            // "=" compares as far as the right side goes; "==" compares the whole texts.
            left = left.left(right.size());
        }
        // memcmp compares bytes as unsigned. With a = "SMITH" and b = "SMI", = cuts a to "SMI" and
        // finds them equal, while == and < compare all five bytes.
        const int c = std::memcmp(left.constData(), right.constData(),
                                  static_cast<std::size_t>(std::min(left.size(), right.size())));
        if (c != 0) {
            return c;
        }
        // When the common bytes are equal the shorter text sorts first, so "AB" < "AB " holds.
        return left.size() < right.size() ? -1 : (left.size() > right.size() ? 1 : 0);
    }
    if (a.type == KeyType::Logical) {
        return int(a.logical) - int(b.logical);
    }
    // Numbers, dates and date-times compare by their numeric value, and false sorts before true.
    return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
}

// a-z always; the other letters of the code page only under its own mapping (ã -> Ã, ç -> Ç).
QByteArray upperCase(QByteArray text, const Layout& layout, CaseMapping mapping)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (mapping == CaseMapping::CodePage && layout.codePage != nullptr) {
            c = layout.codePage->upperOf(c);
        }
    }
    return text;
}

KeyValue evaluateNode(const ExpressionNode& n, const char* record, const Layout& layout, CaseMapping upper);

KeyValue functionValue(const ExpressionNode& n, const char* record, const Layout& layout, CaseMapping upper)
{
    std::vector<KeyValue> a;
    for (const auto& arg : n.args) {
        a.push_back(evaluateNode(*arg, record, layout, upper));
    }
    KeyValue v;
    v.type = n.type;
    // Reads argument i as an int, clamped to ±1e6 first so the cast cannot overflow. A missing
    // argument takes the fallback, so STR(x) uses width 10 and 0 decimals.
    const auto intArg = [&a](std::size_t i, int fallback) {
        if (i >= a.size()) {
            return fallback;
        }
        return static_cast<int>(std::clamp(a[i].number, -1.0e6, 1.0e6));
    };
    switch (n.fn) {
    case Fn::Str:
        v.text = strOf(a[0].number, intArg(1, kDefaultStrWidth), intArg(2, 0));
        break;
    case Fn::Dtos:
        v.text = dtosOf(a[0].number);
        break;
    case Fn::Upper:
        v.text = upperCase(a[0].text, layout, upper);
        break;
    case Fn::Left:
        v.text = a[0].text.left(std::max(0, intArg(1, 0)));
        break;
    case Fn::Substr: {
        // SUBSTR is 1-based. A start below 1 is raised to 1, a start past the end gives empty
        // text, and mid clips the length: SUBSTR("ABCDE", 2, 3) is "BCD" and SUBSTR("ABCDE", 4) is
        // "DE".
        const int start = std::max(1, intArg(1, 1));
        const int length = intArg(2, static_cast<int>(a[0].text.size()));
        v.text = start > a[0].text.size() ? QByteArray() : a[0].text.mid(start - 1, std::max(0, length));
        break;
    }
    case Fn::AllTrim:
        v.text = trimLeft(trimRight(a[0].text));
        break;
    case Fn::RTrim:
        v.text = trimRight(a[0].text);
        break;
    case Fn::LTrim:
        v.text = trimLeft(a[0].text);
        break;
    case Fn::Val:
        v.number = numberOfText(a[0].text);
        break;
    case Fn::Deleted:
        // A record whose first byte is '*' is marked deleted.
        v.logical = record[0] == '*';
        break;
    }
    return v;
}

KeyValue evaluateNode(const ExpressionNode& n, const char* record, const Layout& layout, CaseMapping upper)
{
    switch (n.op) {
    case Op::Literal:
        return n.literal;
    case Op::Field:
        return columnValue(*n.column, record, layout);
    case Op::Function:
        return functionValue(n, record, layout, upper);
    case Op::Not: {
        KeyValue v = evaluateNode(*n.args[0], record, layout, upper);
        v.logical = !v.logical;
        return v;
    }
    case Op::Negate: {
        KeyValue v = evaluateNode(*n.args[0], record, layout, upper);
        v.number = -v.number;
        return v;
    }
    case Op::And:
    case Op::Or: {
        KeyValue v;
        v.type = KeyType::Logical;
        // The right side is evaluated only when the left side does not already decide the result.
        const bool left = evaluateNode(*n.args[0], record, layout, upper).logical;
        v.logical = n.op == Op::And ? left && evaluateNode(*n.args[1], record, layout, upper).logical
                                    : left || evaluateNode(*n.args[1], record, layout, upper).logical;
        return v;
    }
    default:
        break;
    }
    KeyValue l = evaluateNode(*n.args[0], record, layout, upper);
    const KeyValue r = evaluateNode(*n.args[1], record, layout, upper);
    KeyValue v;
    v.type = n.type;
    switch (n.op) {
    case Op::Add:
        if (l.type == KeyType::Character) {
            // Text + text concatenates; every other addition is numeric, so a date plus 1 is the
            // next day.
            v.text = l.text + r.text;
        } else {
            v.number = l.number + r.number;
        }
        return v;
    case Op::Subtract:
        v.number = l.number - r.number;
        return v;
    case Op::Equal:
        // = and <> use the prefix rule of compareValues, while == and the ordering operators
        // compare whole texts.
        v.logical = compareValues(l, r, false) == 0;
        return v;
    case Op::ExactEqual:
        v.logical = compareValues(l, r, true) == 0;
        return v;
    case Op::NotEqual:
        v.logical = compareValues(l, r, false) != 0;
        return v;
    case Op::Less:
        v.logical = compareValues(l, r, true) < 0;
        return v;
    case Op::LessEqual:
        v.logical = compareValues(l, r, true) <= 0;
        return v;
    case Op::Greater:
        v.logical = compareValues(l, r, true) > 0;
        return v;
    case Op::GreaterEqual:
        v.logical = compareValues(l, r, true) >= 0;
        return v;
    default:
        return v;
    }
}

// Writes the low bytes of v, most significant first: with bytes 4, 0x80000001 becomes 80 00 00 01.
void putBe(char* p, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
}

} // namespace

KeyExpression::KeyExpression(const QString& text, const Layout& layout) : m_text(text.trimmed()), m_layout(&layout)
{
    try {
        Parser parser(m_text, layout);
        m_root = parser.parseAll();
        m_type = m_root->type;
        m_evaluable = parser.evaluable();
        m_problem = parser.problem();
        m_usesUpper = parser.usesUpper();
    } catch (const ParseFailure& failure) {
        // A syntax error leaves no tree and m_type at its default. A tree with recorded problems
        // is kept, so its type is known, but evaluate refuses it.
        m_root.reset();
        m_evaluable = false;
        m_problem = failure.why;
    }
}

// Defined here because ExpressionNode is complete only in this file, and unique_ptr needs the
// complete type to destroy it.
KeyExpression::~KeyExpression() = default;
KeyExpression::KeyExpression(KeyExpression&&) noexcept = default;
KeyExpression& KeyExpression::operator=(KeyExpression&&) noexcept = default;

KeyValue KeyExpression::evaluate(const char* record, CaseMapping upper) const
{
    // Any recorded problem, whether a syntax error or something unsupported, makes every
    // evaluation throw a TableError naming it.
    if (!m_evaluable) {
        throw TableError(QStringLiteral("The expression %1 cannot be evaluated: %2.").arg(m_text, m_problem));
    }
    // record must be a whole record of the layout the expression was parsed with, because columns
    // are read at their offsets.
    return evaluateNode(*m_root, record, *m_layout, upper);
}

QByteArray KeyExpression::encodeKey(const KeyValue& value, int keyLength)
{
    QByteArray key(keyLength, '\0');
    switch (value.type) {
    case KeyType::Character: {
        // Text is cut to keyLength or padded with spaces: "AB" in a key of 5 becomes "AB   ".
        const qsizetype n = std::min<qsizetype>(keyLength, value.text.size());
        std::memcpy(key.data(), value.text.constData(), static_cast<std::size_t>(n));
        std::memset(key.data() + n, ' ', static_cast<std::size_t>(keyLength - n));
        return key;
    }
    case KeyType::Logical:
        key.fill(value.logical ? 'T' : 'F');
        return key;
    default:
        break;
    }
    if (keyLength == 4) {
        // The 4-byte form: a 32-bit integer with its sign bit flipped, most significant byte first.
        const double clamped = std::clamp(std::round(value.number), -2147483648.0, 2147483647.0);
        // The number is rounded and clamped to the int32 range. Flipping the sign bit makes -1
        // encode as 7F FF FF FF and 0 as 80 00 00 00, so the byte order matches the number order.
        const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(clamped)) ^ 0x80000000u;
        putBe(key.data(), v, 4);
        return key;
    }
    // An IEEE-754 double, most significant byte first; for values >= 0 the sign bit is set, for
    // negative values every bit is inverted, so that the bytes compare as the numbers do.
    const double number = value.number == 0 ? 0.0 : value.number; // -0 keys as 0
    std::uint64_t bits = std::bit_cast<std::uint64_t>(number);
    // 1.0 (3FF0...) becomes BFF0..., and -1.0 (BFF0...) becomes 400F FFFF FFFF FFFF, so -1 sorts
    // before 1.
    bits = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    char eight[8];
    putBe(eight, bits, 8);
    // A key shorter than 8 keeps only the leading bytes, and a longer one stays zero past the
    // eighth byte.
    std::memcpy(key.data(), eight, static_cast<std::size_t>(std::min(8, keyLength)));
    return key;
}

// The byte that pads a key of this type: a space, matching how encodeKey pads text, or zero for
// every other type.
char keyFillByte(KeyType type)
{
    return type == KeyType::Character ? ' ' : '\0';
}

} // namespace kaorvalis::table
