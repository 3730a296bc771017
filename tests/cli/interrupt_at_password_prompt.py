"""Starts a program on a pseudo-terminal, presses Ctrl-C at its password
prompt, and reports whether the terminal's echo is on again afterwards.

usage: interrupt_at_password_prompt.py PROGRAM ARG...
exit 0: echo restored; 1: echo left off; 2: the prompt never came.
"""
import os
import pty
import select
import sys
import termios
import time


def main():
    pid, master = pty.fork()
    if pid == 0:
        os.execv(sys.argv[1], sys.argv[1:])
    seen = b""
    deadline = time.monotonic() + 30
    while b"Password for" not in seen:
        if time.monotonic() > deadline:
            return 2
        ready, _, _ = select.select([master], [], [], 1)
        if ready:
            try:
                seen += os.read(master, 1024)
            except OSError:
                return 2
    # The prompt is written before the echo goes off; give it a moment.
    time.sleep(0.3)
    echo_while_asking = termios.tcgetattr(master)[3] & termios.ECHO
    os.write(master, b"\x03")
    os.waitpid(pid, 0)
    echo_after = termios.tcgetattr(master)[3] & termios.ECHO
    print(f"echo while asking: {bool(echo_while_asking)}, after: {bool(echo_after)}")
    return 0 if echo_after and not echo_while_asking else 1


if __name__ == "__main__":
    sys.exit(main())
