#pragma once

typedef struct bio_st BIO;

// An OpenSSL BIO on a socket descriptor that never raises SIGPIPE: a peer
// that has gone away must fail the write, not end the process.
BIO* NewSocketBio(int descriptor);
