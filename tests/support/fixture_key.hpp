// One RSA key pair shared by the tests where the key's size does not matter, generated once.
#pragma once

#include "velquorra/rsa_helper.hpp"

namespace velquorra::testing {

// A 2048-bit pair, made on first use and kept for the rest of the test program.
const rsa_helper::KeyPair& fixture_keypair();

}  // namespace velquorra::testing
