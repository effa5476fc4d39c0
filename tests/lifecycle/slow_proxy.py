"""A loopback TCP proxy that hands the first bytes of each of the server's answers on at a fixed
rate, so that a test can pull the unit out while its download is still running; the rest flows
at full speed, so the run that goes on after the pull does not hold the test up. Prints its
port, then serves until killed.

Usage: slow_proxy.py SERVER_PORT BYTES_PER_SECOND SLOW_BYTES
"""
import socket
import sys
import threading
import time

CHUNK = 1024


def pump(source, sink, rate, slow_bytes):
    sent = 0
    try:
        while True:
            data = source.recv(CHUNK)
            if not data:
                break
            sink.sendall(data)
            if rate and sent < slow_bytes:
                time.sleep(len(data) / rate)
            sent += len(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, server_port, rate, slow_bytes):
    upstream = socket.create_connection(('127.0.0.1', server_port))
    threading.Thread(target=pump, args=(client, upstream, 0, 0), daemon=True).start()
    pump(upstream, client, rate, slow_bytes)
    client.close()
    upstream.close()


def main():
    server_port, rate, slow_bytes = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, server_port, rate, slow_bytes),
                         daemon=True).start()


if __name__ == '__main__':
    main()
