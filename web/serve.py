#!/usr/bin/env python3
"""Serves the page (build-web/site by default) on localhost with the two
cross-origin isolation headers it needs:

    python3 web/serve.py [--port 8000] [--directory build-web/site]
"""
import argparse
import functools
import http.server


class IsolatedHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      '.wasm': 'application/wasm', '.js': 'text/javascript'}

    isolated = True

    def end_headers(self):
        if self.isolated:
            self.send_header('Cross-Origin-Opener-Policy', 'same-origin')
            self.send_header('Cross-Origin-Embedder-Policy', 'require-corp')
        self.send_header('Cache-Control', 'no-cache')
        super().end_headers()

    def log_message(self, format, *args):  # quiet: the tests read stdout
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--port', type=int, default=8000)
    parser.add_argument('--bind', default='127.0.0.1')
    parser.add_argument('--directory', default='build-web/site')
    parser.add_argument('--no-isolation', action='store_true',
                        help='leave the headers out (to see what the page says without them)')
    options = parser.parse_args()
    IsolatedHandler.isolated = not options.no_isolation
    handler = functools.partial(IsolatedHandler, directory=options.directory)
    with http.server.ThreadingHTTPServer((options.bind, options.port), handler) as server:
        print(f'serving {options.directory} at http://{options.bind}:{server.server_address[1]}/', flush=True)
        server.serve_forever()


if __name__ == '__main__':
    main()
