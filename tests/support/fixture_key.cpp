/*
 * Generates the pair in a static's initializer, which runs once even if threads race, with console
 * output captured.
 */
#include "support/fixture_key.hpp"

#include "support/capture.hpp"

namespace velquorra::testing {

const rsa_helper::KeyPair& fixture_keypair() {
  static const rsa_helper::KeyPair pair = [] {
    const CapturedOutput quiet;
    return rsa_helper::generate_rsa_keypair(2048);
  }();
  return pair;
}

}  // namespace velquorra::testing
