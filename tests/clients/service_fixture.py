"""The service as the client tests meet it: velorin-sim as COM5 in a private ports folder, and
`velorin serve` on it with a private runtime folder and a free WebSocket port. Standard library
only, for the system's Python."""

import json
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time

SIM_PORT = 5
# The card number of the shipped samples; a swipe of clear tracks carries it unmasked.
CLEAR_NUMBER = "4111111111111111"


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Service:
    """start() and stop(); swipe(...) and sim(...) drive the reader. Extra service options:
    serve_args; user: another user to run the reader and the service as (root only)."""

    def __init__(self, bin_dir, source_dir, serve_args=(), user=None):
        self.bin = pathlib.Path(bin_dir)
        self.source = pathlib.Path(source_dir)
        self.serve_args = list(serve_args)
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="velorin-clients-"))
        self.runtime = self.work / "runtime"
        self.runtime.mkdir(mode=0o700)
        # As another user: the folders are that user's, the programs run through runuser.
        self.run_as = ["runuser", "-u", user, "--"] if user else []
        if user:
            shutil.chown(self.work, user)
            shutil.chown(self.runtime, user)
        self.ws_port = free_tcp_port()
        self.ws_url = f"ws://127.0.0.1:{self.ws_port}/"
        self.socket_path = str(self.runtime / "velorin" / "serve.sock")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime), XDG_CONFIG_HOME=str(self.work / "config"),
                        XDG_DATA_HOME=str(self.work / "data"), VELORIN_PORTS_DIR=str(self.work / "ports"),
                        VELORIN_DETECT_PORTS="0")
        self.sim_process = None
        self.serve_process = None

    def start(self):
        try:
            return self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        self.sim_process = subprocess.Popen(
            [*self.run_as, self.bin / "velorin-sim", "--ports-dir", self.work / "ports", "--com", str(SIM_PORT)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=self.env)
        while True:
            line = self.sim_process.stdout.readline()
            if not line:
                raise AssertionError("velorin-sim ended before it placed its port")
            if line.strip() == f"port COM{SIM_PORT}":
                break
        self.start_service()
        return self

    def start_service(self):
        log = open(self.work / "serve.log", "a")
        self.serve_process = subprocess.Popen(
            [*self.run_as, self.bin / "velorin", "serve", "--port", f"COM{SIM_PORT}", "--listen", str(self.ws_port), *self.serve_args],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=self.env)
        log.close()

        def ready():
            if self.serve_process.poll() is not None:
                raise AssertionError(f"velorin serve ended with {self.serve_process.returncode}:\n{self.serve_log()}")
            try:
                socket.create_connection(("127.0.0.1", self.ws_port), timeout=1).close()
            except OSError:
                return False
            return os.path.exists(self.socket_path)

        wait_for("velorin serve to listen", ready)

    def stop_service(self):
        if self.serve_process and self.serve_process.poll() is None:
            self.serve_process.terminate()
            self.serve_process.wait(timeout=30)

    def status(self):
        """The service's status, asked on a connection of its own."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(10)
            connection.connect(self.socket_path)
            connection.sendall(b'{"v":1,"id":"fixture","op":"status"}\n')
            with connection.makefile("rb") as lines:
                return json.loads(lines.readline())["result"]

    def wait_for_subscribers(self, count):
        """Until COM5 has that many subscribers (clients that connected again and subscribed)."""
        wait_for(f"{count} subscribers", lambda: self._reader_status("subscribers") == count)

    def wait_for_queued(self, count):
        """Until that many requests wait for COM5 (one being served counts)."""
        wait_for(f"{count} requests waiting", lambda: self._reader_status("queued") >= count)

    def _reader_status(self, field):
        try:
            return self.status()["readers"][0][field]
        except OSError:
            return None  # not listening yet

    def serve_log(self):
        return (self.work / "serve.log").read_text(errors="replace")

    def sim(self, line):
        """A control line for velorin-sim; returns once it answered ok."""
        self.sim_process.stdin.write(line + "\n")
        self.sim_process.stdin.flush()
        while True:
            answer = self.sim_process.stdout.readline()
            if not answer:
                raise AssertionError("velorin-sim ended")
            if answer.startswith("error"):
                raise AssertionError(f"velorin-sim: {line}: {answer}")
            if answer.strip() == "ok":
                return

    def swipe_clear_tracks(self):
        """A swipe of a reader that sends its tracks in the clear: the service must mask them."""
        sample = (self.source / "tools/sim/samples/visa.txt").read_text().strip()
        path = self.work / "clear.txt"
        path.write_text(sample.replace("4111********1111", CLEAR_NUMBER))
        self.sim(f"swipe @{path}")

    def stop(self):
        self.stop_service()
        if self.sim_process and self.sim_process.poll() is None:
            try:
                self.sim_process.stdin.write("quit\n")
                self.sim_process.stdin.close()
                self.sim_process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.sim_process.kill()
                self.sim_process.wait()
        if self.sim_process:
            self.sim_process.stdout.close()
        shutil.rmtree(self.work, ignore_errors=True)
