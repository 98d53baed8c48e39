"""The WebDriver client of the desktop and full-product tests: the app's own web
view, started by WebKitWebDriver with --automation, one session at a time."""
import base64
import json
import urllib.error
import urllib.request


class WebDriverError(RuntimeError):
    pass


class WebDriver:
    """Talks to a WebKitWebDriver listening on `port`; `app` is the executable
    a session starts unless start() is given another."""

    def __init__(self, port, app=None):
        self.base = f"http://127.0.0.1:{port}"
        self.app = app
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raw = e.read()
            try:
                value = json.loads(raw).get("value", {})
            except ValueError:
                value = {"message": raw[:300]}
            raise WebDriverError(f"{method} {path}: {e.code} {value.get('error')}: {value.get('message')}") from None

    def up(self):
        """WebKitWebDriver answers."""
        try:
            return self.call("GET", "/status", timeout=2) is not None
        except (WebDriverError, OSError):
            return False

    def start(self, binary=None, timeout=120):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary or self.app, "args": ["--automation"]}}}}
        self.session = self.call("POST", "/session", caps, timeout=timeout)["sessionId"]
        return self

    def stop(self):
        """Ends the session, which ends the app."""
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}", timeout=30)
            except (WebDriverError, OSError):
                pass
            self.session = None

    def run(self, script, *args):
        return self.call("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.call("POST", f"/session/{self.session}/execute/async", {"script": script, "args": list(args)})

    def url(self):
        return self.call("GET", f"/session/{self.session}/url")

    def screenshot(self, path):
        png = base64.b64decode(self.call("GET", f"/session/{self.session}/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return path
