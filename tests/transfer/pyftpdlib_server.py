"""A real FTP server for the interoperability test: pyftpdlib on 127.0.0.1:21
of the test's private network namespace.

The card's client logs in as "(none)" and never sends PASS, so the handler
lets that user in on USER alone. Every command line is appended to LOG.

usage: pyftpdlib_server.py ROOT LOG
Prints "ready" on standard output once it listens.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

USER = "(none)"


def main():
    root, log = sys.argv[1], sys.argv[2]

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, "", root, perm="elw")

    class NoPasswordHandler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            with open(log, "a") as out:
                out.write(line + "\n")
            super().pre_process_command(line, cmd, arg)

        def ftp_USER(self, line):
            if line != USER:
                self.respond("530 Unknown user.")
                return
            self.username = line
            self.handle_auth_success(self.authorizer.get_home_dir(line), "",
                                     self.authorizer.get_msg_login(line))

    NoPasswordHandler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 21), NoPasswordHandler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
