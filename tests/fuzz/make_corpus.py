#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: a few well-formed messages
per target, in tests/fuzz/<target>/corpus/. The seeds are kept in the tree;
run this again after changing it (it replaces every seed it writes).

    python3 tests/fuzz/make_corpus.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def i32(value):
    return struct.pack(">i", value)


def f64(value):
    return struct.pack(">d", value)


def nul(text):
    return text.encode() + b"\0"


def text_list(texts, per_entry=1):
    """A list record: the entry count, then each text of each entry after its
    int32 length (no NUL)."""
    out = i32(len(texts) // per_entry)
    for t in texts:
        out += i32(len(t)) + t.encode()
    return out


def session_list(pairs):
    """A session list: path and host of each shared window."""
    return text_list([t for pair in pairs for t in pair], 2)


# ---- key/value server messages (a frame: int32 length, then the body)

PUT, FETCH, BFETCH, HELLO, FETCH_REPLY = 1, 2, 3, 4, 5


def frame(body):
    return i32(len(body)) + body


def path_key(path, key):
    p = i32(0) if path is None else i32(len(path) + 1) + nul(path)
    return p + i32(len(key) + 1) + nul(key)


def put(path, key, data):
    return frame(bytes([PUT]) + path_key(path, key) + i32(len(data)) + data)


def fetch(path, key):
    return frame(bytes([FETCH]) + path_key(path, key))


def bfetch(sync_id, seq, path, key):
    return frame(bytes([BFETCH]) + i32(sync_id) + i32(seq) + path_key(path, key))


def hello(flags):
    return frame(bytes([HELLO]) + i32(1) + i32(flags))


def fetch_reply(path, key, data):
    return frame(bytes([FETCH_REPLY]) + path_key(path, key) + i32(len(data)) + data)


def two_clients(first, second):
    return struct.pack(">H", len(first)) + first + second


WINDOW = "norv/window_1"
SESSION = "_collaborate"
TEST_LIST = "_tpmeter_test_list"

# ---- test messages

IS_A_SCRIPT, NOT_A_SCRIPT = 11, 12
LOGGER_OF_WINDOW = 20
TEST_RESULTS, KILL_TEST, SHOW_GRAPH, HIDE_GRAPH = 9, 5, 3, 4
TEST_ENDED, TEST_REFUSED = KILL_TEST, 10


def test_message(kind, name):
    return i32(kind) + i32(len(name) + 1) + nul(name)


def parameter_block(words):
    return text_list(words)


def window_words(test="UDP_STREAM", host="localhost", confidence="99,10"):
    return ["tpmeter", "-l", "10", "-H", host, "-i", "10,2", "-I", confidence, "-t", test,
            "--", "-m", "1024", "-s", "32768", "-S", "32768"]


def stream(mode, title, path, host, params, graph=SHOW_GRAPH, kind=NOT_A_SCRIPT, log=None):
    """The window-to-logger stream: header, title, path, log file, host,
    parameters."""
    head = b"".join(i32(v) for v in (mode, len(host) + 1, len(params), graph, len(title) + 1,
                                     len(path) + 1 if path else 0, len(log) + 1 if log else 0, kind))
    return (head + nul(title) + (nul(path) if path else b"") + (nul(log) if log else b"") + nul(host) +
            (params if mode == 1 else b""))


def handover(var, title, path, host, community, mode=1):
    texts = [nul(title), nul(path) if path else b"", nul(host) if host else b"",
             nul(community) if community else b"", nul(var)]
    head = b"".join(i32(v) for v in (mode, len(var) + 1, len(title) + 1, len(path) + 1 if path else 0,
                                     len(host) + 1 if host else 0, len(community) + 1 if community else 0))
    return head + b"".join(texts)


def snmp_request(host, community, oid):
    return b"".join(i32(len(t)) + t.encode() for t in (host, community, oid))


def rpc_request(name, args):
    return i32(len(name)) + name.encode() + i32(len(args)) + args


def snmp_reply(status, counter, text):
    return i32(status) + i32(counter) + i32(len(text)) + text.encode()


def engine_request(kind, words):
    body = list(words) + [0] * (62 - len(words))
    return b"".join(i32(v) for v in [kind, 0] + body)


SEEDS = {
    "keyhub_frames": {
        "put_fetch_and_hello": two_clients(put(WINDOW, "_input", b"hello\0") + fetch(WINDOW, "_input"),
                                           hello(0) + fetch(WINDOW, "_input")),
        "blocking_fetch_to_sync_link": two_clients(hello(1), put(WINDOW, "k", b"v") +
                                                   bfetch(1, 7, WINDOW, "k") + bfetch(1, 8, WINDOW, "absent")),
        "empty_put_and_no_path": two_clients(put(None, "KEYLIST", b"\0\0\0\0") + put(WINDOW, "k", b""),
                                             fetch(None, "KEYLIST") + fetch(WINDOW, "k")),
    },
    "keyhub_notices": {
        "viewer_widgets": bytes([1]) + put(WINDOW, "_input", b"hello\0") + put(WINDOW, "_check", b"_set\0") +
        put(WINDOW, "_radio_b", b"_set\0") + fetch_reply(WINDOW, "_choice", b"2\0") +
        put(WINDOW, "_output", b"out\0"),
        "viewer_catch_up": bytes([1]) + put(WINDOW, "KEYLIST", text_list(["_input", "_control", "_choice"]) + b"\0") +
        put(WINDOW, "_control", b"_control_granted\0"),
        "owner_request_while_sharing": bytes([2]) + put(WINDOW, "_control", b"_control_request\0") +
        put(WINDOW, "_control", b"_override_control\0"),
        "viewer_waiting_session_list": bytes([5]) + put(WINDOW, "_control", b"_control_denied\0") +
        put(SESSION, TEST_LIST, session_list([(WINDOW, "mars")])) + fetch_reply(WINDOW, "_input", b""),
    },
    "user_list": {
        "one": text_list(["alice"]),
        "three": text_list(["alice", "bob", "carol"]),
        "empty": text_list([]),
    },
    "session_list": {
        "connection_window_two": bytes([0]) + session_list([(WINDOW, "mars"), ("norv/window_2", "venus")]),
        "join_empty": bytes([1]) + session_list([]),
        "join_one": bytes([1]) + session_list([(WINDOW, "mars")]),
    },
    "key_list": {
        "window_keys": bytes([0]) + text_list(["_input", "_control", "_choice"]) + b"\0",
        "per_host_keys": bytes([1]) + text_list(["_username", "_tpmeter_test_id"]) + b"\0",
        "empty": bytes([0]) + text_list([]) + b"\0",
    },
    "event_record": {
        "test_started": f64(1700000000.25) + i32(13) + nul("Test started"),
        "empty_text": f64(0.0) + i32(1) + b"\0",
    },
    "test_message": {
        "bandwidth_test": test_message(NOT_A_SCRIPT, "Tpmeter"),
        "script": test_message(IS_A_SCRIPT, "Script"),
        "window": i32(LOGGER_OF_WINDOW) + nul("hosta_tpmeter_test_1"),
    },
    "parameter_block": {
        "udp_stream": parameter_block(window_words()),
        "tcp_stream": parameter_block(window_words("TCP_STREAM", "mars.example.org", "95,10")),
        "script_words": parameter_block(["ping", "-c", "1", "localhost"]),
    },
    "snmp_get_args": {
        "sys_up_time": snmp_request("localhost", "public", "1.3.6.1.2.1.1.3.0"),
        "udp_and_port": snmp_request("udp:127.0.0.1:161", "public", ".1.3.6.1.2.1.2.2.1.10.1"),
        "ipv6": snmp_request("[::1]:1161", "private", "1.3.6.1.2.1.1.1.0"),
        # Once found here: the library read past a copy of an identifier with
        # a quote in it, and a transport prefix opened a TLS session that
        # leaked. Both are refused before the library now.
        "quote_in_identifier": snmp_request("[::]:11161", "private", '1.3.6.1.".1.1.1.0'),
        "transport_prefix": snmp_request("dtlsudp:1", "public", "1.3.6.1.2.1.1.3.0"),
    },
    "rpc_snmp_get": {
        "snmp_get": rpc_request("SNMP_GET", snmp_request("localhost", "public", "1.3.6.1.2.1.1.3.0")),
        "unknown_call": rpc_request("NO_SUCH_CALL", b""),
        "tls_transport": rpc_request("SNMP_GET", snmp_request("dtls6:010", "public", "1.3.6.1.2.1.1.3.0")),
    },
    "snmp_reply": {
        "valid": snmp_reply(1, 123456, "SNMPv2-MIB::sysUpTime.0 = Timeticks: (123456) 0:20:34.56"),
        "timed_out": i32(2) + i32(0) + i32(0),
        "bad_host": i32(3) + i32(0) + i32(0),
    },
    "bandwidth_result": {
        "result": i32(TEST_RESULTS) + f64(94.5) + f64(1700000000.5),
    },
    "daemon_messages": {
        "results": frame(i32(TEST_RESULTS) + f64(94.5) + f64(1700000000.5)) +
        frame(i32(TEST_RESULTS) + f64(96.25) + f64(1700000011.0)),
        "other_code_then_result": frame(i32(42) + b"note") + frame(i32(TEST_RESULTS) + f64(1.0) + f64(2.0)),
        "notices": frame(i32(TEST_RESULTS) + f64(3.5) + f64(4.0)) + frame(i32(TEST_ENDED) + nul("killed")) +
        frame(i32(TEST_REFUSED) + nul("script tests are not allowed")),
    },
    "logger_stream": {
        "plug_in_test": stream(1, "Bandwidth test", WINDOW, "mars", parameter_block(window_words())) +
        i32(HIDE_GRAPH) + i32(SHOW_GRAPH) + i32(KILL_TEST),
        "listen_only": stream(2, "Norv Test", None, "venus", b"") + i32(SHOW_GRAPH),
        "log_file": stream(1, "Bandwidth test", WINDOW, "mars", parameter_block(window_words()), log="points.log"),
        "script_then_second_stream": stream(1, "Script", WINDOW, "mars", nul("ls -l"), kind=IS_A_SCRIPT) +
        stream(1, "Script", WINDOW, "mars", nul("date"), kind=IS_A_SCRIPT),
    },
    "graph_handover": {
        "full": handover("ifInOctets", "SNMP Monitor: variable-> ifInOctets", WINDOW, "localhost", "public") +
        i32(HIDE_GRAPH) + i32(SHOW_GRAPH) + i32(KILL_TEST),
        "no_path_host_or_community": handover("sysUpTime", "SNMP Monitor: variable-> sysUpTime", None, None, None),
    },
    "engine_request": {
        # TCP_STREAM: send/recv buffers, receive size, alignment, offset, no delay, CPU, rate, length.
        "tcp_stream": engine_request(10, [32768, 32768, 1024, 8, 0, 0, 0, 0, 10]),
        # UDP_STREAM: recv buffer, message size, alignment, offset, checksum, CPU, rate, length.
        "udp_stream": engine_request(16, [32768, 1472, 8, 0, 0, 0, 0, 10]),
        # TCP_RR: buffers, alignments and offsets, request and response size, no delay, CPU, rate, length.
        "tcp_rr": engine_request(13, [0, 0, 8, 0, 8, 0, 1, 1, 0, 0, 0, 10]),
        "udp_rr_transactions": engine_request(19, [0, 0, 8, 0, 8, 0, 64, 64, 0, 0, 0, -1000]),
        "tcp_crr": engine_request(34, [0, 0, 8, 0, 8, 0, 1, 1, 0, 0, 0, 10]),
        "tcp_cc": engine_request(300, [0, 0, 8, 0, 8, 0, 1, 1, 0, 0, 0, 10]),
    },
}


def main():
    for target, seeds in SEEDS.items():
        directory = os.path.join(HERE, target, "corpus")
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
