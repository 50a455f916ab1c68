# atspi_watch.py [PERIOD_MS]
#
# Asks a program's windows over the accessibility bus what a screen reader asks (each window's
# role, name and child count, the main window's first child's name, the wait dialog's message),
# a round every PERIOD_MS (default 100), until its standard input closes. Prints one JSON line
# per round:
#   at       when the round began, ms of CLOCK_MONOTONIC (std::chrono::steady_clock)
#   worst    its slowest answer, ms
#   windows  the names of the program's windows
#   line     the wait dialog's message, null without a dialog
#   error    the round's first failed question, null when none failed
# The program is the first application on the display's accessibility bus.
import json, select, sys, time, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi

period = (int(sys.argv[1]) if len(sys.argv) > 1 else 100) / 1000.0
# A window that stops answering is measured, not cut short at the library's 0.8 s.
Atspi.set_timeout(60000, 60000)


class Round:
    def __init__(self):
        self.at = time.monotonic()
        self.worst = 0.0
        self.error = None

    def ask(self, obj, question):
        # Every answer comes from the program, none from the library's cache.
        obj.clear_cache()
        t = time.monotonic()
        try:
            return question(obj)
        except Exception as e:  # the program went away; such an answer comes at once
            self.error = self.error or str(e)
            return None
        finally:
            self.worst = max(self.worst, (time.monotonic() - t) * 1000)


def first_application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None:
            return app
    return None


def one_round(app):
    r = Round()
    windows, line = [], None
    for i in range(r.ask(app, lambda a: a.get_child_count()) or 0):
        window = r.ask(app, lambda a: a.get_child_at_index(i))
        if window is None:
            continue
        role = r.ask(window, lambda w: w.get_role())
        name = r.ask(window, lambda w: w.get_name())
        windows.append(name)
        children = r.ask(window, lambda w: w.get_child_count()) or 0
        if children == 0:
            continue
        first = r.ask(window, lambda w: w.get_child_at_index(0))
        if first is None:
            continue
        text = r.ask(first, lambda c: c.get_name())
        if role == Atspi.Role.DIALOG and name == 'Aguarde':
            line = text
    return {'at': round(r.at * 1000), 'worst': round(r.worst, 1), 'windows': windows, 'line': line,
            'error': r.error}


app = None
while True:
    if app is None:
        app = first_application()
    if app is not None:
        print(json.dumps(one_round(app), ensure_ascii=False), flush=True)
    readable, _, _ = select.select([sys.stdin], [], [], period)
    if readable and not sys.stdin.buffer.read1(4096):
        break
