#!/usr/bin/python3
"""What the screen reader Orca says while a person uses the window with keys only.

Runs inside tests/a11y-session (a private X server, D-Bus session and accessibility bus):
starts a window manager, a scripted POP3 server on loopback, the program, and Orca with
its speech going through speech-dispatcher and espeak-ng into a file (no sound device is
needed). Then it presses keys with xdotool and reads what Orca spoke from its debug
output, step by step, against a table of phrases expected and phrases that must never be
spoken.

    tests/a11y-session /usr/bin/python3 tests/orca/speaks.py PROGRAM [--show]

--show prints what Orca said at each step without judging it.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PASSWORD = "secret42"
# Orca's debug lines begin with the time; what it speaks ends before the voice's settings.
STAMP = re.compile(r"^\d\d:\d\d:\d\d\.\d+ - ")
VOICE = re.compile(r"' ?\[?\{'[a-z_]+':.*$")
REFUSAL = "-ERR [AUTH] Invalid login or password"


def need(tools):
    missing = [t for t, p in tools if shutil.which(t) is None]
    if missing:
        names = ", ".join("%s (package %s)" % (t, p) for t, p in tools if t in missing)
        print("orca test: missing %s; run scripts/install-deps" % names, file=sys.stderr)
        sys.exit(1)


class Server(threading.Thread):
    """A POP3 server of one script: greets, takes the account, refuses the password."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        f = conn.makefile("rwb", buffering=0)
        f.write(b"+OK POP3 ready\r\n")
        for line in f:
            cmd = line.strip().split(b" ", 1)[0].upper()
            if cmd == b"USER":
                f.write(b"+OK\r\n")
            elif cmd == b"PASS":
                f.write(REFUSAL.encode() + b"\r\n")
            elif cmd == b"QUIT":
                f.write(b"+OK bye\r\n")
                break
            else:
                f.write(b"-ERR unknown\r\n")
        conn.close()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Orca:
    def __init__(self, home):
        self.log = os.path.join(home, "orca.log")
        # Orca writes its debug output block by block to a file; on a terminal Python writes
        # it line by line, so it runs under script(1), which copies its terminal to the log.
        command = ["script", "-qfec", "orca --debug-file=/dev/tty", "/dev/null"]
        # Orca refuses to start while another Orca of the same user runs (it looks with
        # pgrep), as on a machine where several sessions of these tests run at once. Where
        # it may, it runs in a process namespace of its own, which also takes the speech
        # server it starts down with it.
        self.isolated = os.geteuid() == 0 and shutil.which("unshare") is not None
        if self.isolated:
            command = ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                       sys.executable, os.path.abspath(__file__), "--reap"] + command
        self.proc = subprocess.Popen(
            command,
            stdout=open(self.log, "wb"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)
        self.seen = 0

    def spoken(self):
        with open(self.log, "rb") as f:
            data = f.read().decode("utf-8", "replace")
        lines = data.replace("\r", "").split("\n")
        # A text of several lines goes on in lines of its own, indented, up to the voice's
        # settings: "SPEECH OUTPUT: 'text' {...}".
        out = []
        current = None
        for line in lines:
            i = line.find("SPEECH OUTPUT: '")
            if i >= 0:
                if current is not None:
                    out.append(current)
                current = line[i + len("SPEECH OUTPUT: '"):]
            elif current is not None and STAMP.match(line):
                out.append(current)
                current = None
                continue
            elif current is not None:
                current += " " + line.strip()
            else:
                continue
            end = VOICE.search(current)
            if end:
                out.append(current[:end.start()])
                current = None
        return out

    def since(self):
        all_ = self.spoken()
        new = all_[self.seen:]
        self.seen = len(all_)
        return new

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "150"] + list(keys), check=True)


def held(modifier, name):
    """A modifier held a while around the key, as a hand does: Orca judges the caret's move by
    the modifiers of the last key it saw, and on a busy machine a quick release comes before it."""
    subprocess.run(["xdotool", "keydown", modifier, "key", name, "sleep", "0.6", "keyup", modifier], check=True)


def orca_key(*keys):
    subprocess.run(["xdotool", "keydown", "Insert", "key", "--delay", "80"] + list(keys) + ["keyup", "Insert"],
                   check=True)


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "150", text], check=True)


spoken_in_step = []


def settle(orca, quiet=1.5, limit=12.0, keep=False):
    """What Orca says after a step, once it has been quiet for a while; keep=True keeps
    it for the step's own account too."""
    heard = []
    start = last = time.time()
    while time.time() - start < limit:
        time.sleep(0.25)
        new = orca.since()
        if new:
            heard += new
            last = time.time()
        elif time.time() - last >= quiet:
            break
    if keep:
        spoken_in_step.extend(heard)
    return heard


def reap(command):
    """The first process of Orca's namespace: runs the command and collects every process
    left to it (the speech server forks away), until the command ends; the namespace ends
    with it. As the first process it hears only the signals it has a handler for."""
    child = subprocess.Popen(command)

    def stop(signum, frame):
        child.terminate()

    signal.signal(signal.SIGTERM, stop)
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            break
        if pid == child.pid:
            break
    sys.exit(0)


def main():
    if sys.argv[1] == "--reap":
        reap(sys.argv[2:])
    program = sys.argv[1]
    show = "--show" in sys.argv
    need([("orca", "orca"), ("speech-dispatcher", "speech-dispatcher"), ("espeak-ng", "espeak-ng"),
          ("openbox", "openbox"), ("xdotool", "xdotool"), ("script", "bsdutils")])
    home = tempfile.mkdtemp(prefix="orca-test-")
    os.environ["HOME"] = home
    os.environ["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    os.environ["XDG_DATA_HOME"] = os.path.join(home, "data")
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(home, "run")
    os.environ["XDG_CACHE_HOME"] = os.path.join(home, "cache")
    for d in ("config/speech-dispatcher", "data", "run", "cache"):
        os.makedirs(os.path.join(home, d), mode=0o700)
    # Speech goes to a file: with no sound device speech-dispatcher would block, and Orca
    # with it.
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write('pcm.!default { type file; slave.pcm "null"; file "%s/speech.raw"; format "raw" }\n' % home)
    with open("/etc/speech-dispatcher/speechd.conf") as src:
        conf = src.read()
    conf += '\nAudioOutputMethod "alsa"\nDefaultModule espeak-ng\nDefaultLanguage "ru"\n'
    with open(os.path.join(home, "config/speech-dispatcher/speechd.conf"), "w") as f:
        f.write(conf)

    procs = []
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(wm)
    server = Server()
    server.start()
    app = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(app)
    time.sleep(2)
    orca = Orca(home)
    try:
        time.sleep(4)
        results = []

        def step(name, action, expect=(), never=()):
            spoken_in_step.clear()
            action()
            heard = spoken_in_step + settle(orca)
            said = " | ".join(heard)
            if show:
                print("%-34s %s" % (name + ":", said))
                return
            missing = [e for e in expect if e not in said]
            leaked = [n for n in never if n in said]
            ok = not missing and not leaked
            results.append(ok)
            print("%s %-34s %s" % ("ok  " if ok else "FAIL", name + ":", said))
            if missing:
                print("     expected: %s" % " / ".join(missing))
            if leaked:
                print("     must not be said: %s" % " / ".join(leaked))

        wid = subprocess.run(["xdotool", "search", "--sync", "--pid", str(app.pid)],
                             capture_output=True, text=True).stdout.split()
        step("window shown", lambda: subprocess.run(["xdotool", "windowactivate", "--sync", wid[-1]]),
             expect=["POP3"])
        closed = str(closed_port())

        def tab_to(name, back=False):
            """Tab (or Shift+Tab) until Orca names the control: what a person does."""
            def action():
                for _ in range(16):
                    key("shift+Tab" if back else "Tab")
                    # Orca names the control it lands on: on a busy machine that can come after
                    # a quiet while, and a Tab pressed before it would go one control too far.
                    heard = ""
                    for _ in range(5):
                        heard += " | " + " | ".join(settle(orca, quiet=0.8, keep=True))
                        if any(role in heard for role in (" push button.", " text.", " combo box.")):
                            break
                    if name in heard:
                        return
            return action

        step("Tab to Connect", lambda: key("Tab"), expect=["Connect push button"])
        step("Tab to Host", lambda: key("Tab"), expect=["Host editable combo box"])
        step("Tab to USER_Id", lambda: key("Tab"), expect=["USER_Id editable combo box"])
        step("type the account", lambda: typed("alice"))
        step("Tab to Pass", lambda: key("Tab"), expect=["Pass password text"])
        step("type the password", lambda: typed(PASSWORD), never=list(PASSWORD) + [PASSWORD])
        step("Backspace", lambda: key("BackSpace"), never=["2"])
        step("select all, Backspace", lambda: key("ctrl+a", "BackSpace"), never=[PASSWORD[:-1]])
        step("type it again", lambda: typed(PASSWORD), never=list(PASSWORD) + [PASSWORD])
        step("Tab to Port", lambda: key("Tab"), expect=["Port text"])
        step("type a closed port", lambda: typed(closed))
        step("back to Connect", tab_to("Connect push button", back=True), expect=["Connect push button"],
             never=[PASSWORD])
        step("Connect: no server", lambda: key("space"), expect=["Не могу подключиться..."])
        step("Tab to Port", tab_to("Port text"), expect=["Port text"], never=[PASSWORD])
        step("type the server's port", lambda: typed(str(server.port)))
        step("back to Connect", tab_to("Connect push button", back=True), expect=["Connect push button"],
             never=[PASSWORD])
        step("Connect: log-in refused", lambda: key("space"),
             expect=["Вход отклонён; войти можно вручную", "Invalid login or password"], never=[PASSWORD])
        # Qt hands a key to the widget when the screen reader has not answered within 100 ms,
        # so on a busy machine Orca's own Enter can reach the window: on Connect it would press
        # it ("Не могу подключиться...": already connected). Orca's commands are given where
        # Enter does nothing.
        step("Tab to Port", tab_to("Port text"), expect=["Port text"], never=[PASSWORD])
        step("read status bar (Orca+Enter twice)", lambda: orca_key("KP_Enter", "KP_Enter"),
             expect=["Вход отклонён", "statusbar"])
        step("read title (Orca+Enter)", lambda: orca_key("KP_Enter"), expect=["POP3 - Client на основе TCP-клиента"])
        step("Tab to DisConnect", tab_to("DisConnect push button"), expect=["DisConnect push button"])
        step("Tab to the command box", lambda: key("Tab"), expect=["Команда -> text"])
        step("Tab to the reply pane", lambda: key("Tab"), expect=["Сообщения от сервера:  text"])
        step("Ctrl+Home: the first line", lambda: held("ctrl", "Home"), expect=["+OK POP3 ready"])
        step("Down", lambda: key("Down"), expect=["+OK"])
        step("Down to the refusal", lambda: key("Down"), expect=["Invalid login or password"])
        # The window's separator after the log-in reads as an empty line.
        step("Down onto the separator", lambda: key("Down"), expect=["blank"])
        step("Up to the refusal", lambda: key("Up"), expect=["Invalid login or password"])
        # What the line means, spoken as it shows; Escape goes back to the line.
        step("Shift+F1: what it means", lambda: held("shift", "F1"), expect=["дело в данных входа"],
             never=[PASSWORD, "frame"])
        step("Escape: back to the line", lambda: key("Escape"), expect=["Invalid login or password"])

        def menu_to(item):
            """The context menu by its key, then Up until Orca names the item."""
            def action():
                key("Menu")
                settle(orca, quiet=0.8, keep=True)
                for _ in range(12):
                    key("Up")
                    if item in " | ".join(settle(orca, quiet=0.8, keep=True)):
                        return
            return action

        step("context menu: Что означает эта строка?", menu_to("Что означает эта строка?"),
             expect=["Что означает эта строка?"])
        step("Enter: what it means", lambda: key("Return"), expect=["дело в данных входа"], never=["frame"])
        step("Escape: back to the line again", lambda: key("Escape"), expect=["Invalid login or password"])
        step("Tab to ASCIIFilter", lambda: key("Tab"), expect=["ASCIIFilter- push button"])
        step("press ASCIIFilter", lambda: key("space"), expect=["ASCIIFilter+"])
        step("Tab to the help pane", tab_to("Справка text"), expect=["Справка text"])
    finally:
        orca.stop()
        # The speech server Orca started in this private session (in Orca's own namespace
        # it has gone with it, and its pid file counts there).
        try:
            if not orca.isolated:
                with open(os.path.join(home, "run/speech-dispatcher/pid/speech-dispatcher.pid")) as f:
                    os.kill(int(f.read().split()[0]), signal.SIGTERM)
        except (OSError, ValueError, IndexError):
            pass
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
    if not show and not all(results):
        print("Orca's debug output: %s" % orca.log)
        sys.exit(1)
    if not show:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
