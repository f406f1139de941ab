#!/usr/bin/env python3
"""A fake talking console on loopback for the OSC receiver tests.

Binds 127.0.0.1:PORT, waits for the program's keep-alive, prints it as hex, then answers
the program's port: first from a stranger's socket (another port), then from the console
port itself, each answer being an OSC message with one string argument.
Usage: fake_console.py PORT"""
import socket
import sys
import time


def osc_string(text):
    data = text.encode("utf-8") + b"\0"
    return data + b"\0" * (-len(data) % 4)


def message(address, text):
    return osc_string(address) + osc_string(",s") + osc_string(text)


port = int(sys.argv[1])
console = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
console.bind(("127.0.0.1", port))
console.settimeout(10)
print("ready", flush=True)

keep_alive, program = console.recvfrom(65536)
print("keepalive " + keep_alive.hex(), flush=True)

stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
stranger.bind(("127.0.0.1", 0))
stranger.sendto(message("/ch/2/name", "Intruder"), program)
time.sleep(0.05)
console.sendto(message("/ch/1/name", "Vox"), program)
stranger.sendto(message("/ch/4/name", "Intruder again"), program)
time.sleep(0.05)
console.sendto(message("/ch/3/name", "Done"), program)
print("sent", flush=True)

# Stay until the test ends (it kills us).
time.sleep(30)
