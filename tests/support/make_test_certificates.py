"""Makes the certificates the TLS tests need, into a folder.

Run it as: /usr/bin/python3 make_test_certificates.py FOLDER

Writes, each as a PEM file holding the certificate chain and the key:

  trusted.pem      for localhost and 127.0.0.1, issued by the private CA
  wrong_host.pem   for other.invalid only, issued by the private CA
  expired.pem      for localhost and 127.0.0.1, issued by the private CA, expired
  self_signed.pem  for localhost and 127.0.0.1, issued by itself

and ca.pem, the private CA's certificate alone. Prints one line per server
certificate: its file name and its SHA-256 fingerprint as AB:CD:...
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)


def name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def build(subject, key, issuer, issuer_key, not_before, not_after, names, is_ca):
    builder = (x509.CertificateBuilder()
               .subject_name(name(subject))
               .issuer_name(name(issuer))
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(not_before)
               .not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=is_ca, path_length=None), critical=True))
    if names:
        builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
    if is_ca:
        builder = builder.add_extension(x509.KeyUsage(
            digital_signature=False, content_commitment=False, key_encipherment=False,
            data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
            encipher_only=False, decipher_only=False), critical=True)
    return builder.sign(issuer_key, hashes.SHA256())


def pem(certificate):
    return certificate.public_bytes(serialization.Encoding.PEM)


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def main(argv):
    if len(argv) != 2:
        print("usage: make_test_certificates.py FOLDER", file=sys.stderr)
        return 2
    folder = argv[1]
    local_names = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = build("Tarnwell Test CA", ca_key, "Tarnwell Test CA", ca_key, NOW - DAY, NOW + 30 * DAY, [], True)
    write(os.path.join(folder, "ca.pem"), pem(ca))
    servers = [
        ("trusted.pem", NOW - DAY, NOW + 30 * DAY, local_names, True),
        ("wrong_host.pem", NOW - DAY, NOW + 30 * DAY, [x509.DNSName("other.invalid")], True),
        ("expired.pem", NOW - 30 * DAY, NOW - DAY, local_names, True),
        ("self_signed.pem", NOW - DAY, NOW + 30 * DAY, local_names, False),
    ]
    for file_name, not_before, not_after, names, by_ca in servers:
        key = ec.generate_private_key(ec.SECP256R1())
        if by_ca:
            certificate = build("localhost", key, "Tarnwell Test CA", ca_key, not_before, not_after, names, False)
            chain = pem(certificate) + pem(ca)
        else:
            certificate = build("localhost", key, "localhost", key, not_before, not_after, names, False)
            chain = pem(certificate)
        key_pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption())
        write(os.path.join(folder, file_name), chain + key_pem)
        print(file_name, certificate.fingerprint(hashes.SHA256()).hex(":").upper())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
