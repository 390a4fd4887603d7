// Message digests. The system's digests are the SHA-1 of Crypto++, used through the
// library's hash interface; the system's own checksum engines (gcrc32, gcrc16r, gcrc16)
// implement the same interface.
#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/sha.h>

using gdigest = CryptoPP::HashTransformation;
using gsha1 = CryptoPP::SHA1;
