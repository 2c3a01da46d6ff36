#!/usr/bin/env python3
"""The plugin's camera commands through quenvar-host against one of Debian's web servers.

Usage: interop_test.py QUENVAR_HOST SERVER

SERVER is apache2, lighttpd or nginx. The server runs in the foreground from a temporary folder,
on free loopback ports, one port for each role (plain, Basic, Digest, TLS, redirects, keep-alive),
as the current user (its workers as nobody when that is root, as apache2 runs none as root), and
is stopped on any exit. Each case is one `quenvar-host request` (the keep-alive case
one `quenvar-host serve`); what the camera received comes from camera.cgi's log, or nginx's
access log where it has no CGI. Prints one table row per case. Exit status: 0 when every case
passed or failed as expected, 1 otherwise, 77 when the server's package is not installed.
"""

import base64
import dataclasses
import hashlib
import http.client
import json
import os
import pwd
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
from run_bench import die_with_parent, free_ports, wait_listening  # noqa: E402

WAIT = 3  # seconds: no wait of the test is longer
USER = "admin"
PASSWORD = "c4m:era pass"
WRONG_PASSWORD = "not the password"
REALM = "camera"

# The camera's answers, served by camera.cgi and by nginx from the folder's answers/.
ANSWERS = {
    "idleaction": "camctrl_c0_idleaction_enable='1'\r\ncamctrl_c0_idleaction_type='objtrack'\r\n"
                  "camctrl_c0_idleaction_interval='45'\r\n",
    "ratio": "zoom=2\r\nmaxratio=20\r\n",
    "ok": "OK\r\n",
}
CAMERA_PATHS = ["cgi-bin/admin/getparam.cgi", "cgi-bin/admin/setparam.cgi",
                "cgi-bin/camctrl/camctrl.cgi"]
IDLE_FORM = ("camctrl_c0_idleaction_enable=1&camctrl_c0_idleaction_type=objtrack"
             "&camctrl_c0_idleaction_interval=30")


@dataclasses.dataclass
class Command:
    params: dict
    payload: object
    requests: list  # what the camera receives: "METHOD URI[ BODY]"


COMMANDS = {
    "setPTZIdleAction": Command(
        {"enabled": 1, "interval": 30}, None, ["POST /cgi-bin/admin/setparam.cgi " + IDLE_FORM]),
    "stopPTZMovement": Command(
        {}, None, ["GET /cgi-bin/camctrl/camctrl.cgi?vx=0&vy=0&vs=0&zoom=stop&zs=0&auto=stop"]),
    "retrievePTZIdleAction": Command(
        {}, {"enabled": "1", "interval": "45"}, ["GET /cgi-bin/admin/getparam.cgi?camctrl"]),
    # zoom 2 of at most 20, doubled: 4.
    "areaZoom": Command(
        {"zoomCenterX": 480, "zoomCenterY": 270, "viewCellWidth": 960, "viewCellHeight": 540,
         "resolutionWidth": 1920, "resolutionHeight": 1080, "zoomRatio": 2}, None,
        ["GET /cgi-bin/camctrl/camctrl.cgi?getratio&getmaxratio",
         "GET /cgi-bin/camctrl/camctrl.cgi?x=480&y=270&videosize=960x540&resolution=1920x1080"
         "&stretch=1",
         "GET /cgi-bin/camctrl/camctrl.cgi?setptmode=nonblock&setratio=4"]),
}


@dataclasses.dataclass
class Server:
    package: str
    needs: list  # files its package brings
    roles: list
    command: list  # {conf} and {folder} replaced
    user_lines: str  # the configuration's @USER@ when run by root


SERVERS = {
    "apache2": Server(
        "apache2", ["/usr/sbin/apache2", "/usr/lib/apache2/modules/mod_ssl.so"],
        ["plain", "basic", "digest", "tls", "redirect302", "redirect307", "keepalive"],
        ["/usr/sbin/apache2", "-f", "{conf}", "-DFOREGROUND"], "User nobody\nGroup nogroup"),
    "lighttpd": Server(
        "lighttpd lighttpd-mod-openssl",
        ["/usr/sbin/lighttpd", "/usr/lib/lighttpd/mod_openssl.so"],
        ["plain", "basic", "digest", "digest_sha256", "tls", "redirect302", "redirect307",
         "keepalive"],
        ["/usr/sbin/lighttpd", "-D", "-f", "{conf}"],
        'server.username = "nobody"\nserver.groupname = "nogroup"'),
    "nginx": Server(
        "nginx-light", ["/usr/sbin/nginx"],
        ["plain", "basic", "tls", "redirect302", "redirect307", "keepalive"],
        ["/usr/sbin/nginx", "-p", "{folder}", "-c", "{conf}", "-e", "{folder}/error.log"],
        "user nobody nogroup;"),
}


@dataclasses.dataclass
class Case:
    name: str
    role: str
    command: str
    password: str = None  # None: no credentials
    trust: str = ""  # "cert": WENDREL_PINNED_CERTS, "pins": WENDREL_CAMERA_PINS
    code: str = "0"
    failure: list = dataclasses.field(default_factory=list)  # texts of the failure line
    seen: list = None  # what the camera receives; None: the command's requests
    prefix: str = ""  # before each path the camera receives


def cases(roles):
    rows = [Case(f"shape: {name}", "plain", name) for name in COMMANDS]
    for role, scheme, label in (("basic", "Basic", "Basic"), ("digest", "Digest", "Digest MD5"),
                                ("digest_sha256", "Digest", "Digest SHA-256")):
        if role in roles:
            rows += [Case(f"{label}: right password", role, "retrievePTZIdleAction", PASSWORD),
                     Case(f"{label}: wrong password", role, "retrievePTZIdleAction",
                          WRONG_PASSWORD, code="-1", seen=[],
                          failure=[f"credentials rejected ({scheme})"])]
    rows += [
        Case("TLS: self-signed, not pinned", "tls", "retrievePTZIdleAction", code="-1", seen=[],
             failure=["TLS handshake failed", "subject quenvar-interop", "sha256//{pin}"]),
        Case("TLS: WENDREL_PINNED_CERTS", "tls", "retrievePTZIdleAction", trust="cert"),
        Case("TLS: WENDREL_CAMERA_PINS, form", "tls", "setPTZIdleAction", trust="pins"),
        Case("302 to a GET: followed", "redirect302", "retrievePTZIdleAction", prefix="/moved"),
        Case("302 to a POST: not followed", "redirect302", "setPTZIdleAction", code="-1",
             seen=[], failure=["redirect of a POST not followed (HTTP 302"]),
        Case("307 to a POST: followed with its form", "redirect307", "setPTZIdleAction",
             prefix="/moved"),
    ]
    return rows


# (server, case name): why it fails. Such a case must fail; it counts as a failure once it passes.
EXPECTED_FAILURES = {}


class Failed(Exception):
    pass


def chown_tree(folder, user):
    for root, dirs, files in os.walk(folder):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.lchown(name, user.pw_uid, user.pw_gid)


def connected(port):
    """Connections to loopback port PORT that either side still holds open: the server's side
    ESTABLISHED, the client's ESTABLISHED or CLOSE_WAIT (the server closed, the client not yet)."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                local, remote, state = line.split()[1:4]
                count += ((int(local.rsplit(":", 1)[1], 16) == port and state == "01") or
                          (int(remote.rsplit(":", 1)[1], 16) == port and state in ("01", "08")))
    return count


def wait_for(condition, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def stop(process):
    """Stops a process we started in a session of its own, with its children."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(WAIT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


class Camera:
    """The web server, its folder and what it received."""

    def __init__(self, name, folder):
        self.name = name
        self.server = SERVERS[name]
        self.folder = folder
        self.process = None
        self.ports = {}
        self.camera_log = os.path.join(folder, "camera.log")
        self.prepare()

    def run(self, command, **kwargs):
        return subprocess.run(command, check=True, capture_output=True, timeout=WAIT, **kwargs)

    def prepare(self):
        folder = self.folder
        for path in CAMERA_PATHS:
            for prefix in ("www", "www/moved"):
                os.makedirs(os.path.dirname(os.path.join(folder, prefix, path)), exist_ok=True)
                os.symlink(os.path.join(folder, "camera.cgi"), os.path.join(folder, prefix, path))
        shutil.copy(os.path.join(HERE, "camera.cgi"), folder)
        os.makedirs(os.path.join(folder, "answers"))
        for name, text in ANSWERS.items():
            with open(os.path.join(folder, "answers", name), "w", newline="") as f:
                f.write(text)
        sha1 = base64.b64encode(hashlib.sha1(PASSWORD.encode()).digest()).decode()
        ha1 = hashlib.md5(f"{USER}:{REALM}:{PASSWORD}".encode()).hexdigest()
        for name, line in (("htpasswd", f"{USER}:{{SHA}}{sha1}"),
                           ("htdigest", f"{USER}:{REALM}:{ha1}"), ("users", f"{USER}:{PASSWORD}"),
                           ("camera.log", None)):
            with open(os.path.join(folder, name), "w") as f:
                f.write(f"{line}\n" if line else "")
        self.cert = os.path.join(folder, "cert.pem")
        self.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                  "/CN=quenvar-interop", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                  os.path.join(folder, "key.pem"), "-out", self.cert])
        key = self.run(["openssl", "x509", "-in", self.cert, "-pubkey", "-noout"]).stdout
        der = self.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key).stdout
        self.pin = base64.b64encode(hashlib.sha256(der).digest()).decode()

    def config(self):
        with open(os.path.join(HERE, f"{self.name}.conf.in")) as f:
            text = f.read()
        root = os.geteuid() == 0
        text = text.replace("@FOLDER@", self.folder)
        text = text.replace("@USER@", self.server.user_lines if root else "")
        for role, port in self.ports.items():
            text = text.replace(f"@{role.upper()}@", str(port))
        path = os.path.join(self.folder, "server.conf")
        with open(path, "w") as f:
            f.write(text)
        if root:
            chown_tree(self.folder, pwd.getpwnam("nobody"))
        return path

    def __enter__(self):
        # A port taken by someone else between our look-up and the server's bind: try new ones.
        for _ in range(3):
            self.ports = dict(zip(self.server.roles, free_ports(len(self.server.roles))))
            conf = self.config()
            command = [part.format(conf=conf, folder=self.folder) for part in self.server.command]
            with open(os.path.join(self.folder, "stderr.log"), "w") as log:
                self.process = subprocess.Popen(command, stdout=log, stderr=log,
                                                start_new_session=True,
                                                preexec_fn=die_with_parent)
            if wait_listening(self.ports.values(), self.process, WAIT):
                return self
            stop(self.process)
        raise Failed(f"{self.name} did not start: {self.tail('error.log')}{self.tail('stderr.log')}")

    def __exit__(self, *_):
        stop(self.process)

    def tail(self, name, lines=5):
        try:
            with open(os.path.join(self.folder, name), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def env(self, trust=""):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WENDREL_", "KALBLOG_", "QUENVAR_"))}
        if trust == "cert":
            env["WENDREL_PINNED_CERTS"] = self.cert
        elif trust == "pins":
            path = os.path.join(self.folder, "pins")
            with open(path, "w") as f:
                f.write(f"127.0.0.1:{self.ports['tls']} sha256//{self.pin}\n")
            env["WENDREL_CAMERA_PINS"] = path
        return env

    def received(self, mark, count):
        """What the camera received after byte MARK of its log, once COUNT requests are there (or
        the wait is over): nginx writes its log line just after the answer."""
        def lines():
            with open(self.camera_log) as f:
                f.seek(mark)
                return [line.rstrip("\n") for line in f.readlines()]
        wait_for(lambda: len(lines()) >= count)
        return [received_request(line) for line in lines()]

    def mark(self):
        return os.path.getsize(self.camera_log)

    def access_log(self, role):
        """The server's access log of ROLE's port, read once the server stopped (lighttpd writes
        it in batches): (status, client port, request line) for each request."""
        port = str(self.ports[role])
        rows = []
        with open(os.path.join(self.folder, "access.log")) as f:
            for line in f:
                fields = line.rstrip("\n").split(" ", 3)
                if len(fields) == 4 and fields[0] == port:
                    rows.append((fields[1], fields[2], fields[3]))
        return rows


def received_request(line):
    """A camera log line as "METHOD URI[ BODY]": the CGI writes an empty body, nginx "-"."""
    method, uri, body = (line.split(" ", 2) + ["", ""])[:3]
    return f"{method} {uri}" + (f" {body}" if body not in ("", "-") else "")


def expected_requests(case):
    if case.seen is not None:
        return case.seen
    return [" ".join([method, case.prefix + rest])
            for method, rest in (r.split(" ", 1) for r in COMMANDS[case.command].requests)]


def request_case(host, camera, case):
    """One `quenvar-host request`; returns what went wrong, and what it printed."""
    command = COMMANDS[case.command]
    params = {"host": "127.0.0.1", "port": camera.ports[case.role], **command.params}
    if case.role == "tls":
        params["useSSL"] = True
    if case.password is not None:
        params.update(user=USER, **{"pass": case.password})
    mark = camera.mark()
    result = subprocess.run([host, "request", "--timeout-ms", str((WAIT - 1) * 1000), case.command,
                             json.dumps(params)], capture_output=True, text=True,
                            timeout=WAIT, env=camera.env(case.trust))
    problems = []
    try:
        answer = json.loads(result.stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        answer = {}
    if answer.get("code") != case.code:
        problems.append(f"answered {result.stdout.strip() or 'nothing'} "
                        f"(exit status {result.returncode})")
    elif case.code == "0" and answer.get("payload") != command.payload:
        problems.append(f"payload {json.dumps(answer.get('payload'))}, expected "
                        f"{json.dumps(command.payload)}")
    for text in case.failure:
        text = text.format(pin=camera.pin)
        if text not in result.stderr:
            problems.append(f"no {text!r} on standard error")
    if PASSWORD in result.stderr or WRONG_PASSWORD in result.stderr:
        problems.append("a password on standard error")
    expected = expected_requests(case)
    received = camera.received(mark, len(expected))
    if received != expected:
        problems.append(f"the camera received {received}, expected {expected}")
    return problems, result.stderr.strip()


KEEP_ALIVE_CASE = "keep-alive: every command twice through one serve"
KEPT_ALIVE = [" ".join(r.split(" ")[:2]) for c in COMMANDS.values() for r in c.requests]


def keep_alive_case(host, camera):
    """Two rounds of every command through one `quenvar-host serve`, the second once the server
    has closed the connections the first left open, and the client has seen it. Each round opens
    with the POST, which is never sent twice: it must not go out on a connection already closed."""
    token = secrets.token_urlsafe(32)
    port = camera.ports["keepalive"]
    problems = []
    with open(os.path.join(camera.folder, "serve.log"), "w") as log:
        serve = subprocess.Popen([host, "serve", "--listen", "127.0.0.1:0"],
                                 env=dict(camera.env(), QUENVAR_HOST_TOKEN=token),
                                 stdout=subprocess.PIPE, stderr=log, text=True,
                                 start_new_session=True, preexec_fn=die_with_parent)
    try:
        if not select.select([serve.stdout], [], [], WAIT)[0]:
            raise Failed("quenvar-host serve printed no address")
        front = urllib.parse.urlsplit(serve.stdout.readline().split()[-1])
        connection = http.client.HTTPConnection(front.hostname, front.port, timeout=WAIT)
        mark = camera.mark()
        for round_ in (1, 2):
            if round_ == 2 and not wait_for(lambda: connected(port) == 0):
                problems.append(f"a connection still open {WAIT} s after the last answer")
            for name, command in COMMANDS.items():
                params = {"host": "127.0.0.1", "port": port, **command.params}
                connection.request("POST", "/api/request",
                                   json.dumps({"command": name, "params": params}),
                                   {"Authorization": f"Bearer {token}",
                                    "Content-Type": "application/json"})
                reply = connection.getresponse()
                answer = reply.read().decode()
                if reply.status != 200 or json.loads(answer).get("code") != "0":
                    problems.append(f"round {round_}: {name} answered {reply.status} {answer}")
        connection.close()
    finally:
        stop(serve)
    sent = [r for c in COMMANDS.values() for r in c.requests]
    received = camera.received(mark, 2 * len(sent))
    if received != sent * 2:
        problems.append(f"the camera received {received}, expected {sent} twice")
    return problems, ""


def keep_alive_log(camera):
    """The keep-alive port's access log, whole once the server has stopped (lighttpd writes it in
    batches): each request once, and the connections each round used."""
    rows = camera.access_log("keepalive")
    problems = []
    if (sorted(line.split(" HTTP/")[0] for _, _, line in rows) != sorted(KEPT_ALIVE * 2)
            or any(status != "200" for status, _, _ in rows)):
        problems.append(f"the access log holds {rows}, expected each request twice, with 200")
    rounds = [{client for _, client, _ in part} for part in (rows[:len(rows) // 2],
                                                              rows[len(rows) // 2:])]
    return problems, (f"connections: {len(rounds[0])} in round 1, {len(rounds[1])} in round 2, "
                      f"{len(rounds[0] & rounds[1])} of them in both")


def outcome(run, *args):
    try:
        return run(*args)
    except (Failed, OSError, subprocess.SubprocessError, ValueError) as error:
        return [str(error)], ""


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in SERVERS:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    host, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    server = SERVERS[name]
    missing = [path for path in server.needs if not os.path.exists(path)]
    if missing:
        print(f"skipped: {', '.join(missing)} missing (apt-get install {server.package})")
        return 77
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    started = time.monotonic()
    results = []  # [case name, problems, what quenvar-host printed, note]
    with tempfile.TemporaryDirectory(prefix=f"quenvar-interop-{name}-") as folder:
        try:
            with Camera(name, folder) as camera:
                for case in cases(server.roles):
                    results.append([case.name, *outcome(request_case, host, camera, case), ""])
                results.append([KEEP_ALIVE_CASE, *outcome(keep_alive_case, host, camera), ""])
            problems, results[-1][3] = keep_alive_log(camera)
            results[-1][1] += problems
        except Failed as error:
            print(f"{name}: {error}", file=sys.stderr)
            return 1
        failed = 0
        print(f"| {name} | case | result |\n|---|---|---|")
        for case_name, problems, output, note in results:
            reason = EXPECTED_FAILURES.get((name, case_name))
            if reason:
                verdict = f"expected failure: {reason}" if problems else "UNEXPECTED PASS"
                failed += not problems
            else:
                verdict = "pass" if not problems else "FAIL: " + "; ".join(problems)
                failed += bool(problems)
            print(f"| | {case_name} | {verdict}{f' ({note})' if note else ''} |")
            if problems and output:
                print("    " + output.replace("\n", "\n    "))
        if failed:
            print(f"{name}'s error log:\n{camera.tail('error.log', 20)}")
    print(f"{len(results) - failed} passed, {failed} failed ({time.monotonic() - started:.1f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
