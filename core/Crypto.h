#pragma once

// Crypto primitives over OpenSSL 3 and libsodium.
//
// Failures are results, not exceptions. Every function except thread_setup and
// thread_cleanup is re-entrant and may run on any thread once init_crypto has run.

// OpenSSL's key type, declared here so callers of generateRSAKeys need not see OpenSSL.
typedef struct evp_pkey_st EVP_PKEY;

// AES-256-CBC with a 32-byte key and a 16-byte IV. The output buffer must hold the
// input length plus one block. With padding on (PKCS#7) the result is the input length
// rounded up to the next multiple of 16, a full block more when already a multiple;
// with padding off the input length must be a multiple of 16.
// Returns the ciphertext length, 0 on failure (logged).
int encrypt(const unsigned char *plaintext, int plaintextLength, const unsigned char *key,
            const unsigned char *iv, unsigned char *ciphertext, bool padding);

// Returns the plaintext length, -1 on failure (a wrong key or bad padding); logs nothing.
int decrypt(const unsigned char *ciphertext, int ciphertextLength, const unsigned char *key,
            const unsigned char *iv, unsigned char *plaintext, bool padding);

// Wraps a 32-byte key with RSA PKCS#1 v1.5 under a public key in the PKCS#1
// "RSA PUBLIC KEY" PEM form. out must hold 512 bytes; outLength becomes the wrapped
// length (512 for a 4096-bit key) or 0 on failure.
void encryptKey(const unsigned char *key, const char *publicKeyPem, int pemLength,
                unsigned char *out, int &outLength);

// A new RSA-4096 key pair with public exponent 65537, owned by the caller
// (EVP_PKEY_free), or null on failure.
EVP_PKEY *generateRSAKeys();

// One-shot digests into a 32- or 64-byte buffer; 1 on success, 0 on failure.
int sha256(const unsigned char *input, unsigned char *output, int length);
int sha512(const unsigned char *input, unsigned char *output, int length);

// True when the PEM certificate verifies against the built-in CA (BuiltInCa::pem()):
// signed by it and valid now. Host names are not checked here.
bool verifyCert(const char *certPem, int length);

// Logs the oldest error of this thread's OpenSSL error queue as "Crypto error:".
void handle_crypto_errors();

// Once, when the messaging client is created / destroyed.
void init_crypto();
void deinit_crypto();

// Main thread only: at program start before any other crypto call, and after the
// other threads have stopped. thread_cleanup returns 0 when thread_setup has not run since.
int thread_setup();
int thread_cleanup();
