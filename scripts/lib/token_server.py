# Usage: /usr/bin/python3 token_server.py --client-id ID --client-secret SECRET
#            --auth basic|form|either --access-token TOKEN --log FILE
#
# An OAuth 2.0 token endpoint for checks against a real server library: the
# client-credentials grant of authlib (Debian's python3-authlib) behind the
# standard library's HTTP server, on a free loopback port, printed as
# "READY <port>" once it listens. It accepts the one client ID/SECRET, which
# authenticates with an HTTP Basic header only (basic), with form fields only
# (form), or with either. It answers on any path and takes each request as
# made over HTTPS when X-Forwarded-Proto says so, as a TLS proxy in front of
# it does; authlib refuses the grant over plain HTTP.
#
# Every token it issues is TOKEN (a data server can be told to accept it).
# Each request appends one line to FILE: "STATUS METHOD", where METHOD is the
# client authentication authlib accepted, or "-".
import argparse
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl

from authlib.oauth2 import AuthorizationServer
from authlib.oauth2.rfc6749 import ClientMixin, OAuth2Request, grants
from authlib.oauth2.rfc6750 import BearerTokenGenerator

METHODS = {
    "basic": ["client_secret_basic"],
    "form": ["client_secret_post"],
    "either": ["client_secret_basic", "client_secret_post"],
}


class Client(ClientMixin):
    def __init__(self, client_id, secret, methods):
        self.client_id, self.secret, self.methods = client_id, secret, methods

    def get_client_id(self):
        return self.client_id

    def get_allowed_scope(self, scope):
        return scope or ""

    def check_client_secret(self, client_secret):
        return client_secret == self.secret

    def check_endpoint_auth_method(self, method, endpoint):
        return endpoint == "token" and method in self.methods

    def check_grant_type(self, grant_type):
        return grant_type == "client_credentials"


class ClientCredentials(grants.ClientCredentialsGrant):
    TOKEN_ENDPOINT_AUTH_METHODS = METHODS["either"]


class Server(AuthorizationServer):
    def __init__(self, client, token):
        super().__init__()
        self.client = client
        self.register_grant(ClientCredentials)
        self.register_token_generator(
            "default", BearerTokenGenerator(access_token_generator=lambda *a, **k: token))

    def query_client(self, client_id):
        return self.client if client_id == self.client.client_id else None

    def save_token(self, token, request):
        pass

    def create_oauth2_request(self, request):
        return request

    def handle_response(self, status, body, headers):
        return status, json.dumps(body), headers

    def send_signal(self, name, *args, **kwargs):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client-id", required=True)
    parser.add_argument("--client-secret", required=True)
    parser.add_argument("--auth", choices=sorted(METHODS), required=True)
    parser.add_argument("--access-token", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = Server(Client(args.client_id, args.client_secret, METHODS[args.auth]),
                    args.access_token)
    log = open(args.log, "a", buffering=1)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            scheme = self.headers.get("X-Forwarded-Proto") or "http"
            uri = f"{scheme}://{self.headers.get('Host', '127.0.0.1')}{self.path}"
            request = None
            try:
                # The headers as received: their names in any case (HTTP/2 lowercases them).
                request = OAuth2Request("POST", uri, dict(parse_qsl(body)), self.headers)
                status, text, headers = server.create_token_response(request)
            except Exception as error:  # such as authlib's refusal of plain HTTP
                status, text, headers = 400, json.dumps({"error": str(error)}), []
            log.write(f"{status} {getattr(request, 'auth_method', None) or '-'}\n")
            data = text.encode()
            self.send_response(status)
            for name, value in headers:
                if name.lower() != "content-length":
                    self.send_header(name, value)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(f"READY {httpd.server_address[1]}", flush=True)
    httpd.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
