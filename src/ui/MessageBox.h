#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kaorvalis::ui {

/// The standard modal notice with a single OK button. Every message the operator reads in a box
/// passes here, so a test can answer it and record its text; with no handler set a real box is
/// shown and the call returns when the operator presses OK.
class MessageBox
{
public:
    enum class Kind { Information, Error };

    static void show(const QString& text, Kind kind = Kind::Information);

    /// Installs a handler that replaces the real box (tests); an empty function restores it.
    static void setHandler(std::function<void(const QString& text, Kind kind)> handler);

    /// A modal question with "Sim" and "Não", "Não" the default and the answer to ESC or a
    /// closed box; true only on "Sim".
    static bool ask(const QString& text);
    /// Installs a handler that answers questions (tests); an empty function restores the real
    /// box. Without one, a test that only answers notices sees the question as a notice and the
    /// answer is "Não".
    static void setQuestionHandler(std::function<bool(const QString& text)> handler);
};

} // namespace kaorvalis::ui
